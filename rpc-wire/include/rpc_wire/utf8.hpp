#pragma once
#include <cstdint>
#include <span>

namespace rpc_wire {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace rpc_wire
