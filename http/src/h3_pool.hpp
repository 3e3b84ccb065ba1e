#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "h3_session.hpp"
#include "transport.hpp"

namespace vessa_http::detail {

// HTTP/3: one QUIC connection per server, shared by all requests to it.
class H3Pool final : public Transport, private H3Owner {
 public:
  H3Pool(Strand strand, std::shared_ptr<TlsCredentials> credentials, const HttpClientOptions& options);
  ~H3Pool() override;

  void start(std::shared_ptr<Exchange> exchange) override;
  void cancel(const std::shared_ptr<Exchange>& exchange, Ending end) override;
  void shutdown() override;
  void close(HttpError why) override;

 private:
  void connection_closed(H3Session* conn) override;
  void resubmit(std::vector<std::shared_ptr<Exchange>> exchanges) override;
  Transport::Stats& stats() override { return Transport::stats; }

  Strand strand_;
  std::shared_ptr<TlsCredentials> credentials_;
  H3Settings settings_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::map<std::string, std::shared_ptr<H3Session>> active_;
  // Replaced connections finishing their last requests.
  std::set<std::shared_ptr<H3Session>> retiring_;
  // Why new exchanges fail: the client was shut down or closed.
  std::optional<HttpError> closed_;
};

}  // namespace vessa_http::detail
