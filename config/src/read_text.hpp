#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace vessa_config::detail {

// Settings files are a few hundred bytes; anything far larger is a mistake
// (or a device such as /dev/zero) and must not exhaust memory.
inline constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// The whole content of a regular file that is valid UTF-8. Directories,
// FIFOs and devices fail instead of blocking or reading forever.
std::expected<std::string, std::error_code> read_utf8_file(const std::filesystem::path& path);

}  // namespace vessa_config::detail
