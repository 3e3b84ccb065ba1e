#pragma once
// Objects whose threads a forked child does not have (a runtime's workers),
// or whose locks those threads may have held at the fork, are not the
// child's: their owners note the generation they were made in and leave
// inherited state alone when it has changed.
#include <cstdint>

namespace vessa_runtime {

// How many forks separate this process from the one that loaded the module:
// 0 in the original process, bumped in each child.
std::uint64_t fork_generation() noexcept;

}  // namespace vessa_runtime
