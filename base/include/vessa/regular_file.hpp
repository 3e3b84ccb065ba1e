#pragma once
// Reading a file named by a user or an environment variable without trusting
// what it is: a FIFO must not block, a device such as /dev/zero must not be
// read until memory runs out.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace vessa_base {

// The whole content of a regular file of at most `max_bytes` bytes. Fails
// with EISDIR for a directory, EINVAL for anything else that is not a regular
// file (FIFO, socket, device) and EFBIG past the limit, also when the file
// grows past it while being read.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes);

}  // namespace vessa_base
