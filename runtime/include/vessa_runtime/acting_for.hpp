#pragma once
// Whom the work running on a thread is done for. A call waiting in
// Runtime::block_on may see its operation's steps run on whichever thread
// drives the runtime; work it causes can still be told apart by the thread
// that waits for it (a log sink hands each caller its own records).
#include <utility>

namespace vessa_runtime {

// During a step of an operation some thread waits for in block_on (and
// within an ActingFor scope), that thread; elsewhere the current thread.
// Opaque, and the same for a thread throughout its life.
const void* acting_for() noexcept;

// Marks the work of its scope as done for `caller`, an acting_for() value
// taken earlier: for work an operation leaves to run later outside its own
// steps, such as a timer's action.
class [[nodiscard]] ActingFor {
 public:
  explicit ActingFor(const void* caller) noexcept;
  ~ActingFor();
  ActingFor(const ActingFor&) = delete;
  ActingFor& operator=(const ActingFor&) = delete;

 private:
  const void* previous_;
};

}  // namespace vessa_runtime
