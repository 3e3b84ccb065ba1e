#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace vessa_sdk {

// Response bodies shown in error messages: every maximal ill-formed
// subsequence becomes one U+FFFD, as the Unicode standard recommends.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace vessa_sdk
