#pragma once
// The tracing of one call made on behalf of a host that traces its own work
// (the Python binding, when the program uses OpenTelemetry): the headers the
// host's propagator wrote for the call, sent with each of its requests, and a
// record of each RPC the call made, from which the host builds its spans.
//
// It travels with the call (VessaClient::traced), never through thread-local
// state: the call's coroutine may run on any thread of the runtime.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vessa_sdk {

struct RpcRecord {
  std::string method;
  std::int64_t start_unix_ns = 0;  // wall clock, as the host's tracer counts time
  std::int64_t end_unix_ns = 0;
  std::string request_id;  // empty when the call failed before a request was built
  bool ok = false;
};

// Written only by the call's coroutine, whose steps are sequenced even when
// they change threads; read by the host only after the call completed.
class CallTrace {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  explicit CallTrace(Headers headers) : headers_(std::move(headers)) {}

  const Headers& headers() const noexcept { return headers_; }
  const std::vector<RpcRecord>& records() const noexcept { return records_; }
  void record(RpcRecord rpc) { records_.push_back(std::move(rpc)); }

  static std::int64_t now_unix_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

 private:
  Headers headers_;
  std::vector<RpcRecord> records_;
};

}  // namespace vessa_sdk
