#pragma once
// The native half of the logging bridge: the facade sink that copies events
// whose logger wants them into a queue, the per-logger level cache it checks
// first, and the delivery thread. Nothing here touches Python objects; the
// delivery thread only takes the interpreter lock to run the deliverer.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/log.hpp"

namespace vessa_sdk_py::log_sink {

// `logging` levels of TRACE, DEBUG, INFO, WARN and ERROR, by facade level.
inline constexpr std::array<long, 5> kPythonLevels = {5, 10, 20, 30, 40};
// A cached level that lets nothing through.
inline constexpr std::uint8_t kOff = kPythonLevels.size();

struct Record {
  std::uint8_t level;  // facade level
  std::string logger;
  std::string message;
  std::string span;  // innermost span's name, or empty
  std::vector<vessa_log::OwnedField> fields;  // outermost span's first, the event's last
  const void* owner;  // vessa_runtime::acting_for() where it was emitted
  std::chrono::steady_clock::time_point queued_at{};
};

// Hands records to Python, with the interpreter lock held.
using Deliverer = void (*)(const std::deque<Record>& batch);

// The loggers whose levels are cached, in a fixed order; the last one, the
// package's top logger, stands for every target without a logger of its own.
std::vector<std::string_view> cached_loggers();
// Stores the lowest facade level (or kOff) each of cached_loggers() wants.
void set_cached_levels(const std::vector<std::uint8_t>& levels);

// The logger an event of `target` goes to: "vessa_http::h3" -> "vessa_sdk.http.h3".
std::string logger_name(std::string_view target);

// The sink to install in the facade; one for the process.
std::shared_ptr<vessa_log::Sink> queue_sink();

// Runs, with the interpreter lock held, whenever the delivery thread takes
// records (those of one caller at a time); set before the sink is installed.
void set_deliverer(Deliverer deliver);

// Everything queued so far, oldest first; empties the queue.
std::deque<Record> take_queued();
bool has_queued() noexcept;

// The queued records of `caller` (an acting_for() value), oldest first,
// taken out of the queue; returns once the delivery thread has handed over
// those of its records it held, so that delivering the result completes
// them. Call without the interpreter lock.
std::deque<Record> take_own(const void* caller);

// Interpreter exit: drops the queue, refuses new records and returns once
// the delivery thread has ended. Call without the interpreter lock.
void finish();
bool finished() noexcept;

}  // namespace vessa_sdk_py::log_sink
