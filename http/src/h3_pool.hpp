#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "h3_connection.hpp"
#include "transport.hpp"

namespace vessa_http::detail {

// HTTP/3: one QUIC connection per server, shared by all requests to it, and
// the session tickets that let the next connection start with early data.
class H3Pool final : public Transport, private H3Owner {
 public:
  H3Pool(Strand strand, std::shared_ptr<TlsCredentials> credentials);
  ~H3Pool() override;

  void start(std::shared_ptr<Exchange> exchange) override;
  void cancel(const std::shared_ptr<Exchange>& exchange) override;
  void shutdown() override;

 private:
  void connection_closed(H3Connection* conn) override;
  void store_ticket(const std::string& server_key, Ticket ticket) override;
  const Ticket* find_ticket(const std::string& server_key) override;
  void resubmit(std::shared_ptr<Exchange> exchange) override;
  Transport::Stats& stats() override { return Transport::stats; }

  Strand strand_;
  std::shared_ptr<TlsCredentials> credentials_;
  std::map<std::string, std::shared_ptr<H3Connection>> active_;
  // Replaced connections finishing their last requests.
  std::set<std::shared_ptr<H3Connection>> retiring_;
  std::map<std::string, Ticket> tickets_;
  bool shut_down_ = false;
};

}  // namespace vessa_http::detail
