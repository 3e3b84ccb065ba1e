#pragma once
// How long one RPC may take. Standard keeps the long-standing rule: 30 s for
// the response head once the request is sent, the body bounded only by the
// transport's no-progress limit. A set limit bounds the whole exchange, head
// and body, from the moment the call starts, and replaces the head limit;
// Unlimited removes both (the no-progress limit stays).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vessa_sdk {

class CallTimeout {
 public:
  CallTimeout() = default;  // standard
  static CallTimeout within(std::chrono::nanoseconds limit) { return CallTimeout(Mode::Within, limit); }
  static CallTimeout unlimited() { return CallTimeout(Mode::Unlimited, {}); }

  bool standard() const noexcept { return mode_ == Mode::Standard; }
  // The wait for the response head once the request is out.
  std::chrono::nanoseconds head_limit() const;
  // The whole exchange; max() when unbounded.
  std::chrono::nanoseconds total_limit() const;
  // The limit an expiry reports: the head limit when standard.
  std::chrono::nanoseconds reported_limit() const;

  bool operator==(const CallTimeout&) const = default;

 private:
  enum class Mode : std::uint8_t { Standard, Within, Unlimited };
  CallTimeout(Mode mode, std::chrono::nanoseconds limit) : mode_(mode), limit_(limit) {}
  Mode mode_ = Mode::Standard;
  std::chrono::nanoseconds limit_{};
};

// Seconds as a person writes them: "0.5", "30", "1.25" (at most three decimals).
std::string seconds_text(std::chrono::nanoseconds d);

}  // namespace vessa_sdk
