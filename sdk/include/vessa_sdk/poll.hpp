#pragma once
// Waiting for a newly created VM to run, by repeated lookups.
#include <chrono>
#include <optional>

#include <asio/awaitable.hpp>

#include "vessa/uuid.hpp"
#include "vessa_rpc_types/types/vm.hpp"
#include "vessa_sdk/error.hpp"

namespace vessa_sdk {

inline constexpr std::chrono::seconds kVmReadyLimit{600};
inline constexpr std::chrono::seconds kVmReadyInterval{1};

// How long and how often to look. create() sleeps before its first look,
// the VM being brand new; a wait for an existing VM looks at once.
struct ReadyWait {
  std::chrono::nanoseconds limit = kVmReadyLimit;
  std::chrono::nanoseconds interval = kVmReadyInterval;
  bool look_first = false;
};

// Clock:  now() -> time_point;  sleep(duration) -> awaitable<void>.
// Lookup: (Uuid) -> awaitable<expected<optional<Vm>, SdkError>>.
// The deadline is tested only before each sleep, so the wait may overrun the
// limit by one sleep and one lookup.
template <class Clock, class Lookup>
asio::awaitable<std::expected<vessa_rpc_types::types::vm::Vm, SdkError>> poll_until_ready(vessa_base::Uuid id,
                                                                                          Clock& clock,
                                                                                          Lookup lookup,
                                                                                          ReadyWait wait = {}) {
  using vessa_rpc_types::types::vm::Status;
  const auto started = clock.now();
  using TimePoint = decltype(started);
  // Saturates: a limit beyond the clock's range never passes.
  const auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(TimePoint::max() - started);
  const TimePoint deadline =
      wait.limit >= room ? TimePoint::max() : started + std::chrono::duration_cast<typename TimePoint::duration>(wait.limit);
  for (bool first = true;; first = false) {
    if (clock.now() > deadline) {
      co_return std::unexpected(SdkError(sdk_error::VmNotReady{
          id, static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(wait.limit).count())}));
    }
    if (!first || !wait.look_first) co_await clock.sleep(wait.interval);
    auto found = co_await lookup(id);
    if (!found) co_return std::unexpected(std::move(found).error());
    if (!*found) co_return std::unexpected(SdkError(sdk_error::VmNotFound{vessa_base::to_string(id)}));
    auto& vm = **found;
    if (vm.status == Status::Running) co_return std::move(vm);
    if (vm.status == Status::Failed) {
      co_return std::unexpected(SdkError(sdk_error::VmStartFailed{id, vm.failure_reason.value_or("")}));
    }
  }
}

}  // namespace vessa_sdk
