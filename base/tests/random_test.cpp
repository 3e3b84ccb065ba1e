/*
 * Tests random_bytes: concurrent threads receive distinct bytes, a forked child does not repeat
 * its parent's buffered bytes, and many small draws share each kernel refill. Draws go through
 * new_v4, new_v7 and next_block, all of which read from random_bytes.
 */
#include "vessa/random.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include "vessa/uuid.hpp"

namespace vessa_base {
namespace {

using Block = std::array<std::uint8_t, 16>;

Block next_block() {
  Block b;
  random_bytes(b);
  return b;
}

TEST(RandomBytes, ThreadsNeverReceiveTheSameBytes) {
  constexpr int kThreads = 8, kEach = 2000;
  // One vector per thread, so the threads never share a container and need no lock.
  std::vector<std::vector<Uuid>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(new_v4());
    });
  }
  for (auto& th : threads) th.join();
  std::set<Uuid> seen;
  for (const auto& ids : drawn) seen.insert(ids.begin(), ids.end());
  // The set reaches the full count only if no two UUIDs were equal.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

// A child inherits the parent's buffer; what it draws next must differ from
// what the parent draws next.
TEST(RandomBytes, ForkedChildDrawsOtherBytesThanItsParent) {
  constexpr int kDraws = 64;
  (void)next_block();  // the buffer now holds bytes not yet handed out
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The child sends its blocks through the pipe, and the parent compares them with its own next
  // draws.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    for (int i = 0; i < kDraws; ++i) {
      const Block b = next_block();
      if (write(fds[1], b.data(), b.size()) != static_cast<ssize_t>(b.size())) _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  std::set<Block> parent;
  for (int i = 0; i < kDraws; ++i) parent.insert(next_block());
  std::vector<Block> from_child;
  Block b;
  std::size_t got = 0;
  // Reads can return part of a block, so bytes collect until 16 arrive. EOF comes once the child
  // exits, which relies on the parent having closed its write end above.
  for (ssize_t n; (n = read(fds[0], b.data() + got, b.size() - got)) > 0;) {
    got += static_cast<std::size_t>(n);
    if (got == b.size()) {
      from_child.push_back(b);
      got = 0;
    }
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(from_child.size(), static_cast<std::size_t>(kDraws));
  // Each block from the child must be absent from the parent's draws.
  for (const Block& c : from_child) EXPECT_FALSE(parent.contains(c));
}

TEST(RandomBytes, OneKernelCallServesManyIdentifiers) {
  (void)next_block();
  // The draw just before it makes sure the buffer is already filled, so the counter difference
  // measures only refills caused by the loop.
  const std::uint64_t before = detail::random_refills();
  for (int i = 0; i < 1000; ++i) {
    (void)new_v4();  // 16 bytes
    (void)new_v7();  // 10 bytes
  }
  // 26,000 bytes from 4 KiB buffers; other tests' threads are done.
  EXPECT_LE(detail::random_refills() - before, 7u);
}

}  // namespace
}  // namespace vessa_base
