#pragma once

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <memory>

#include "exchange.hpp"
#include "vessa_http/client_options.hpp"
#include "vessa_runtime/runtime.hpp"

namespace vessa_http::detail {

using Strand = asio::strand<asio::io_context::executor_type>;

// One protocol's connection management. Every member runs on the client's
// strand.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the exchange; it reports its head, body or failure itself.
  virtual void start(std::shared_ptr<Exchange> exchange) = 0;
  // Stops the exchange (caller cancelled or went away, or a time limit ran
  // out); settles it with `end` if it has not finished.
  virtual void cancel(const std::shared_ptr<Exchange>& exchange, Ending end) = 0;
  // The client went away: closes every connection; the exchanges on them
  // fail, and so does every later start.
  virtual void shutdown() = 0;
  // The client was closed: every connection closes, and every exchange not
  // finished fails with `why`, as does every later start.
  virtual void close(HttpError why) = 0;

  struct Stats {
    std::uint64_t connections_opened = 0;
    std::uint64_t early_data_attempts = 0;
    std::uint64_t early_data_rejected = 0;
  };
  Stats stats;
};

class ClientCore {
 public:
  ClientCore(std::shared_ptr<vessa_runtime::Runtime> runtime, Strand strand,
             std::unique_ptr<Transport> transport, HttpClientOptions options)
      : runtime(std::move(runtime)),
        strand(std::move(strand)),
        transport(std::move(transport)),
        options(std::move(options)) {}

  std::shared_ptr<vessa_runtime::Runtime> runtime;
  Strand strand;
  std::unique_ptr<Transport> transport;
  HttpClientOptions options;
};

}  // namespace vessa_http::detail
