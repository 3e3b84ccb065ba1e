#include "vessa/random.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vessa_base {
namespace {

constexpr std::size_t kBufferSize = 4096;

// Bumped in the child after a fork: a buffer filled under an older
// generation holds bytes the parent may hand out too.
std::atomic<std::uint64_t> generation{1};
std::atomic<std::uint64_t> refills{0};

void on_fork_child() { generation.fetch_add(1, std::memory_order_relaxed); }

void fill_from_kernel(std::uint8_t* out, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's random source no identifier can be trusted to
      // be unique; carrying on would hand out colliding keys.
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

// Per thread, so that concurrent callers neither lock nor share bytes.
struct Buffer {
  std::array<std::uint8_t, kBufferSize> bytes;
  std::size_t next = kBufferSize;  // everything before it was handed out
  std::uint64_t generation = 0;

  void refill(std::uint64_t current) {
    fill_from_kernel(bytes.data(), bytes.size());
    refills.fetch_add(1, std::memory_order_relaxed);
    next = 0;
    generation = current;
  }

  void take(std::uint8_t* out, std::size_t len) {
    std::memcpy(out, bytes.data() + next, len);
    // Handed-out bytes do not linger in memory.
    std::memset(bytes.data() + next, 0, len);
    next += len;
  }
};

thread_local Buffer buffer;

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  static const bool fork_watch = pthread_atfork(nullptr, nullptr, &on_fork_child) == 0;
  if (!fork_watch) {
    // Without the fork hook a buffer could be shared with a child.
    fill_from_kernel(out.data(), out.size());
    return;
  }
  if (out.size() > kBufferSize / 4) {
    fill_from_kernel(out.data(), out.size());
    return;
  }
  const std::uint64_t current = generation.load(std::memory_order_relaxed);
  if (buffer.generation != current) buffer.next = kBufferSize;  // inherited from before a fork
  if (kBufferSize - buffer.next < out.size()) buffer.refill(current);
  buffer.take(out.data(), out.size());
}

std::uint64_t detail::random_refills() noexcept { return refills.load(std::memory_order_relaxed); }

}  // namespace vessa_base
