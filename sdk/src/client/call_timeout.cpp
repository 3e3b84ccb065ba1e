#include "vessa_sdk/call_timeout.hpp"

#include <cstdio>

#include "vessa_sdk/rpc.hpp"

namespace vessa_sdk {

std::chrono::nanoseconds CallTimeout::head_limit() const {
  switch (mode_) {
    case Mode::Standard:
      return rpc_request_timeout();
    case Mode::Within:
    case Mode::Unlimited:
      break;
  }
  return std::chrono::nanoseconds::max();
}

std::chrono::nanoseconds CallTimeout::total_limit() const {
  return mode_ == Mode::Within ? limit_ : std::chrono::nanoseconds::max();
}

std::chrono::nanoseconds CallTimeout::reported_limit() const {
  return mode_ == Mode::Within ? limit_ : head_limit();
}

std::string seconds_text(std::chrono::nanoseconds d) {
  const auto millis = std::chrono::round<std::chrono::milliseconds>(d).count();
  char buf[64];
  if (millis == 0 && d.count() > 0) {
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(d.count()) / 1e9);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(millis / 1000),
                static_cast<long long>(millis % 1000));
  std::string text = buf;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace vessa_sdk
