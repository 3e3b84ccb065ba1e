#include "h3_pool.hpp"

namespace vessa_http::detail {

H3Pool::H3Pool(Strand strand, std::shared_ptr<TlsCredentials> credentials, const HttpClientOptions& options)
    : strand_(std::move(strand)),
      credentials_(std::move(credentials)),
      settings_{options.quic_trace} {}

H3Pool::~H3Pool() {
  for (auto& [key, c] : active_) c->detach_owner();
  for (const auto& c : retiring_) c->detach_owner();
}

void H3Pool::start(std::shared_ptr<Exchange> exchange) {
  if (closed_) {
    exchange->settle(Ending::failed(*closed_));
    return;
  }
  auto key = exchange->url.server_key();
  auto& slot = active_[key];
  if (slot && !slot->accepts_new_requests()) {
    // Dead, draining or told to go away: replace it without bothering the
    // caller, and let it finish what it still carries.
    auto old = std::move(slot);
    if (old->idle()) {
      old->detach_owner();
      old->close(HttpError::other("connection replaced"));
    } else {
      retiring_.insert(old);
      old->retire();
    }
  }
  if (!slot) {
    slot = std::make_shared<H3Session>(strand_, static_cast<H3Owner*>(this), alive_, credentials_, exchange->url,
                                          settings_);
    auto conn = slot;
    conn->submit(std::move(exchange));
    conn->start();
    return;
  }
  slot->submit(std::move(exchange));
}

void H3Pool::cancel(const std::shared_ptr<Exchange>& exchange, Ending end) {
  auto conn = std::static_pointer_cast<H3Session>(exchange->carrier.lock());
  if (conn) {
    conn->cancel(exchange, std::move(end));
  } else {
    exchange->settle(std::move(end));
  }
}

void H3Pool::shutdown() { close(HttpError::other("HTTP client is shut down")); }

void H3Pool::close(HttpError why) {
  if (!closed_) closed_ = why;
  auto active = std::move(active_);
  active_.clear();
  auto retiring = std::move(retiring_);
  retiring_.clear();
  // Each sends CONNECTION_CLOSE and fails what it carries.
  for (auto& [key, c] : active) {
    c->detach_owner();
    c->close(why);
  }
  for (const auto& c : retiring) {
    c->detach_owner();
    c->close(why);
  }
}

void H3Pool::connection_closed(H3Session* conn) {
  for (auto it = active_.begin(); it != active_.end(); ++it) {
    if (it->second.get() == conn) {
      active_.erase(it);
      break;
    }
  }
  for (auto it = retiring_.begin(); it != retiring_.end(); ++it) {
    if (it->get() == conn) {
      retiring_.erase(it);
      break;
    }
  }
}

void H3Pool::resubmit(std::vector<std::shared_ptr<Exchange>> exchanges) {
  // All in one go: the first may make the pool close the drained
  // connection, which must not strand the others.
  for (auto& ex : exchanges) {
    if (!ex->finished()) start(std::move(ex));
  }
}

}  // namespace vessa_http::detail
