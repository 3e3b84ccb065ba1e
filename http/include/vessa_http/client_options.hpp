#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vessa_http {

// Limits and switches of one HttpClient, fixed when it is built.
struct HttpClientOptions {
  // A response body larger than this fails as soon as it is announced or
  // crossed: well above any legitimate answer, bounded so that a hostile or
  // broken server cannot make the process hold unbounded memory.
  std::size_t max_response_body = std::size_t{256} * 1024 * 1024;
  // Sending a request or reading a response body fails after this long
  // without progress; the total time stays unbounded while data flows.
  std::chrono::nanoseconds stall_timeout = std::chrono::seconds(30);
  // HTTP/1.1 (HTTP/3 keeps one connection per server): connections kept
  // open between requests, per server, and how long one is kept unused. As
  // many as Python's common HTTP pools keep (10), so that a burst of calls
  // does not leave hundreds open; closed after 30 s, within the keep-alive
  // limits of common servers and load balancers (60-75 s), so that the
  // client ends an idle connection, not the server while a request is on
  // its way.
  std::size_t max_idle_connections = 10;
  std::chrono::nanoseconds idle_connection_timeout = std::chrono::seconds(30);
  // ngtcp2's packet trace on standard error.
  bool quic_trace = false;
  // SSL_CERT_FILE / SSL_CERT_DIR (empty: not set): they replace the system's
  // trust store.
  std::string cert_file;
  std::string cert_dir;

  // Defaults, with the switches and trust settings read from the
  // environment (VESSA_HTTP_QUIC_TRACE, SSL_CERT_FILE, SSL_CERT_DIR). Call it
  // where the environment cannot change underneath (the Python binding
  // holds the interpreter lock), never on a worker thread.
  static HttpClientOptions from_environment();
};

}  // namespace vessa_http
