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

// Clock:  now() -> time_point;  sleep(duration) -> awaitable<void>.
// Lookup: (Uuid) -> awaitable<expected<optional<Vm>, SdkError>>.
// The deadline is tested only before each sleep, so the wait may overrun the
// limit by one sleep and one lookup.
template <class Clock, class Lookup>
asio::awaitable<std::expected<vessa_rpc_types::types::vm::Vm, SdkError>> poll_until_ready(vessa_base::Uuid id,
                                                                                          Clock& clock,
                                                                                          Lookup lookup) {
  using vessa_rpc_types::types::vm::Status;
  const auto deadline = clock.now() + kVmReadyLimit;
  for (;;) {
    if (clock.now() > deadline) {
      co_return std::unexpected(SdkError(
          sdk_error::VmNotReady{id, static_cast<std::uint64_t>(kVmReadyLimit.count())}));
    }
    co_await clock.sleep(kVmReadyInterval);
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
