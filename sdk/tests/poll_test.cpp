#include <gtest/gtest.h>

#include <deque>

#include "support/local_service.hpp"
#include "vessa_sdk/poll.hpp"

namespace vessa_sdk {
namespace {

using namespace std::chrono_literals;
using vessa_rpc_types::types::vm::Status;
using Vm = vessa_rpc_types::types::vm::Vm;

// Time moves only when the poll sleeps, and each lookup costs `lookup_cost`.
struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  std::vector<std::chrono::steady_clock::time_point> sleeps;
  auto now() const { return t; }
  asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) {
    sleeps.push_back(t);
    t += d;
    co_return;
  }
};

struct Answers {
  FakeClock* clock;
  std::chrono::milliseconds lookup_cost{0};
  std::deque<std::expected<std::optional<Vm>, SdkError>> queue;
  std::optional<Vm> forever;  // answered once the queue is empty
  int lookups = 0;
  asio::awaitable<std::expected<std::optional<Vm>, SdkError>> operator()(vessa_base::Uuid) {
    ++lookups;
    clock->t += lookup_cost;
    if (queue.empty()) co_return forever;
    auto next = std::move(queue.front());
    queue.pop_front();
    co_return next;
  }
};

Vm vm_with(Status status, std::optional<std::string> reason = std::nullopt) {
  Vm vm;
  vm.id = *vessa_base::parse_uuid("0190f5a2-1c3b-7d4e-8f60-123456789abc");
  vm.status = status;
  vm.failure_reason = std::move(reason);
  return vm;
}

std::expected<Vm, SdkError> poll(FakeClock& clock, Answers& answers) {
  auto lookup = [&answers](vessa_base::Uuid id) { return answers(id); };
  return sdk_test::run(poll_until_ready(vm_with(Status::Pending).id, clock, lookup));
}

TEST(PollUntilReadyTest, StopsAtTheFirstDecisiveStatus) {
  const struct {
    const char* name;
    std::vector<Status> before;
    Vm last;
    std::optional<std::string> error;  // nullopt: returns the last VM
  } cases[] = {
      {"already running", {}, vm_with(Status::Running), std::nullopt},
      {"creating, starting, running", {Status::Creating, Status::Starting}, vm_with(Status::Running), std::nullopt},
      {"failed with a reason", {Status::Starting}, vm_with(Status::Failed, "out of disk"),
       "VM 0190f5a2-1c3b-7d4e-8f60-123456789abc failed to start: out of disk"},
      {"failed without a reason", {}, vm_with(Status::Failed),
       "VM 0190f5a2-1c3b-7d4e-8f60-123456789abc failed to start: "},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    Answers answers{&clock};
    for (Status s : c.before) answers.queue.emplace_back(vm_with(s));
    answers.queue.emplace_back(c.last);
    const auto result = poll(clock, answers);
    EXPECT_EQ(answers.lookups, static_cast<int>(c.before.size()) + 1) << c.name;
    // One second of sleep before every lookup.
    EXPECT_EQ(clock.sleeps.size(), c.before.size() + 1) << c.name;
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().kind(), SdkErrorKind::VmStartFailed);
      EXPECT_EQ(result.error().message(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(*result, c.last) << c.name;
    }
  }
}

TEST(PollUntilReadyTest, MissingVmAndLookupErrorsEndTheWait) {
  FakeClock clock;
  Answers missing{&clock};
  missing.queue.emplace_back(std::nullopt);
  const auto gone = poll(clock, missing);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "VM '0190f5a2-1c3b-7d4e-8f60-123456789abc' not found");

  Answers failing{&clock};
  failing.queue.emplace_back(std::unexpected(SdkError(sdk_error::InsufficientCredits{})));
  const auto error = poll(clock, failing);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().kind(), SdkErrorKind::InsufficientCredits);
}

TEST(PollUntilReadyTest, GivesUpAfterSixHundredSeconds) {
  FakeClock clock;
  Answers pending{&clock, 250ms};
  pending.forever = vm_with(Status::Pending);
  const auto start = clock.t;
  const auto result = poll(clock, pending);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SdkErrorKind::VmNotReady);
  EXPECT_EQ(result.error().message(),
            "VM 0190f5a2-1c3b-7d4e-8f60-123456789abc did not become ready within 600s");
  // Each round takes 1.25 s; the deadline is checked only before a sleep.
  EXPECT_EQ(pending.lookups, 481);
  EXPECT_LE(clock.t - start, 600s + 1250ms);
  EXPECT_GT(clock.t - start, 600s);
}

}  // namespace
}  // namespace vessa_sdk
