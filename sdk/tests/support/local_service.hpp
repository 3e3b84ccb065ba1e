#pragma once
// The scriptable local stand-in for the service, run as a child process and
// driven through its control endpoint; plus helpers to run SDK coroutines.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "json.hpp"
#include "vessa_runtime/runtime.hpp"

namespace sdk_test {

struct Recorded {
  std::string protocol;     // "h3" or "http/1.1"
  std::string http_method;  // "POST"
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, arrival order
  std::vector<std::uint8_t> body;
  std::string rpc_method;
  Json message;  // the decoded CBOR payload as the service saw it

  const std::string* header(std::string_view name) const;
};

class LocalService {
 public:
  // Starts the service and points SSL_CERT_FILE at its CA, so that clients
  // built afterwards trust it. Throws when it does not come up.
  explicit LocalService(std::vector<std::string> extra_args = {});
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  const std::string& https_url() const { return https_url_; }
  const std::string& http_url() const { return http_url_; }
  const std::string& token() const { return token_; }
  std::uint16_t h3_port() const { return h3_port_; }

  // One control request; returns the parsed answer, throws on a non-200.
  Json control(std::string_view method, std::string_view route, std::string_view json_body = "") const;
  void script(std::string_view json_object) const { control("POST", "scripts", json_object); }
  std::vector<Recorded> received() const;
  // Adds a VM (fields as the control endpoint takes them); returns its id.
  std::string add_vm(std::string_view json_object = "{}") const;

 private:
  pid_t pid_ = -1;
  std::string https_url_, http_url_, token_, ca_file_;
  std::uint16_t h3_port_ = 0, http_port_ = 0;
};

std::shared_ptr<vessa_runtime::Runtime> test_runtime();

// Runs an SDK coroutine to completion on the test runtime.
template <class T>
T run(asio::awaitable<T> op) {
  auto result = test_runtime()->block_on(std::move(op));
  if (!result) throw std::runtime_error("block_on failed: " + result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

std::vector<std::uint8_t> from_hex(std::string_view hex);
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace sdk_test
