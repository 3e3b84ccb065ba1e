#pragma once
// Unpredictable bytes from the kernel, served from a per-thread buffer so
// that identifiers do not cost a system call each.
#include <cstdint>
#include <span>

namespace vessa_base {

// Fills `out` with bytes no other caller, in this process or in a process
// forked from it, ever receives. Aborts when the kernel has no random source.
void random_bytes(std::span<std::uint8_t> out);

namespace detail {
// How many times a buffer was refilled from the kernel, process-wide.
std::uint64_t random_refills() noexcept;
}  // namespace detail

}  // namespace vessa_base
