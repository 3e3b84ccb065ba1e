/*
 * Records events and span openings and closings into owned copies. Each copy is built outside the
 * mutex and then appended under it. The accessors return snapshots. `ScopedCapture` installs a new
 * sink on construction and removes the process-wide sink on destruction.
 */
#include "vessa/log_capture.hpp"

namespace vessa_log {

std::optional<std::string> CapturedEvent::field(std::string_view name) const {
  for (const OwnedField& f : fields) {
    if (f.name == name) return to_string(f.value);
  }
  return std::nullopt;
}

void CaptureSink::on_event(const Event& event) {
  CapturedEvent captured{event.level, std::string(event.target), std::string(event.message), {}, {}};
  captured.fields.reserve(event.fields.size());
  // Event fields are borrowed only for the call, so they are copied before the event is kept.
  for (const Field& f : event.fields) captured.fields.push_back(to_owned(f));
  // Walks the parent chain from the thread's current span outward, giving innermost first.
  for (const SpanData* s = event.span; s != nullptr; s = s->parent.get()) captured.spans.push_back(s->name);
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(captured));
}

void CaptureSink::on_span_open(SpanData& span) {
  std::lock_guard lock(mutex_);
  opened_.push_back(span.name);
}

void CaptureSink::on_span_close(const SpanData& span) {
  std::lock_guard lock(mutex_);
  closed_.push_back(span.name);
}

std::vector<CapturedEvent> CaptureSink::events() const {
  std::lock_guard lock(mutex_);
  // Returned by value, so a test can inspect the result while other threads go on logging into
  // this sink.
  return events_;
}

std::vector<std::string> CaptureSink::opened_spans() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> CaptureSink::closed_spans() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  opened_.clear();
  closed_.clear();
}

ScopedCapture::ScopedCapture(Level min_level) : sink_(std::make_shared<CaptureSink>()) {
  set_sink(sink_, min_level);
}

// Clears whatever sink is installed, not only this one. Spans opened during the capture still
// report their close here, since their deleter holds this sink.
ScopedCapture::~ScopedCapture() { set_sink(nullptr); }

}  // namespace vessa_log
