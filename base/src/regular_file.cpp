/*
 * Reads a whole file into a string after checking, on the open descriptor, that it is a regular
 * file no larger than max_bytes. Failures come back as generic-category error codes, built from
 * errno or from a chosen code such as EISDIR or EFBIG. Fd closes the descriptor on every return
 * path. The read loop grows the buffer if the file grew after fstat, and it keeps the same
 * max_bytes cap while doing so.
 */
#include "vessa/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vessa_base {
namespace {

// Owns one descriptor and closes it in its destructor; copying is deleted so that the descriptor
// is closed exactly once.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const noexcept { return fd_; }

 private:
  int fd_;
};

std::unexpected<std::error_code> fail(int err) { return std::unexpected(std::error_code(err, std::generic_category())); }

}  // namespace

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(errno);

  struct stat st{};
  // fstat works on the descriptor already opened rather than on the path, so the checks apply to
  // the very file that is read.
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (static_cast<std::size_t>(st.st_size) > max_bytes) return fail(EFBIG);

  std::string content;
  // The buffer is one byte larger than the reported size, so a file that did not change ends with
  // read returning 0 before the buffer is full.
  content.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      // The file grew since fstat.
      if (content.size() > max_bytes) return fail(EFBIG);
      // Doubling is capped at max_bytes + 1. With max 10 and a buffer of 8: min(16, 11) = 11. If
      // those 11 bytes fill, the check above fails with EFBIG.
      content.resize(std::min(content.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  // Drops the unfilled tail, including the spare byte.
  content.resize(used);
  return content;
}

}  // namespace vessa_base
