#pragma once
// A sink that records what reaches it, for tests that check what a module
// logs. Installing one replaces the process-wide sink until it is removed.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vessa/log.hpp"

namespace vessa_log {

struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
  std::vector<OwnedField> fields;
  std::vector<std::string> spans;  // names of the enclosing spans, innermost first

  // The rendered value of a field, if the event has it.
  [[nodiscard]] std::optional<std::string> field(std::string_view name) const;
};

class CaptureSink final : public Sink {
 public:
  void on_event(const Event& event) override;
  void on_span_open(SpanData& span) override;
  void on_span_close(const SpanData& span) override;

  [[nodiscard]] std::vector<CapturedEvent> events() const;
  [[nodiscard]] std::vector<std::string> opened_spans() const;
  [[nodiscard]] std::vector<std::string> closed_spans() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
  std::vector<std::string> opened_;
  std::vector<std::string> closed_;
};

// Installs a fresh CaptureSink for its lifetime and removes it afterwards.
class ScopedCapture {
 public:
  explicit ScopedCapture(Level min_level = Level::Trace);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  CaptureSink& sink() noexcept { return *sink_; }
  [[nodiscard]] std::vector<CapturedEvent> events() const { return sink_->events(); }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace vessa_log
