/*
 * Reads a whole settings file, capped at kMaxSettingsBytes, and rejects text that is not valid
 * UTF-8.
 */
#include "read_text.hpp"

#include <cerrno>

#include "vessa/regular_file.hpp"
#include "vessa/utf8.hpp"

namespace vessa_config::detail {

std::expected<std::string, std::error_code> read_utf8_file(const std::filesystem::path& path) {
  auto content = vessa_base::read_regular_file(path, kMaxSettingsBytes);
  // Errors from read_regular_file pass through as they are; only content that reads fine but is
  // not valid UTF-8 becomes EILSEQ.
  if (content && !vessa_base::is_valid_utf8(*content)) {
    return std::unexpected(std::error_code(EILSEQ, std::generic_category()));
  }
  return content;
}

}  // namespace vessa_config::detail
