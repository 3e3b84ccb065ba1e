#include "local_service.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <stdexcept>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "vessa/ascii.hpp"

namespace sdk_test {

// Names compare case-insensitively; the first matching header wins, and nullptr means absent.
const std::string* Recorded::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (vessa_base::ascii_iequals(key, name)) return &value;
  }
  return nullptr;
}

LocalService::LocalService(std::vector<std::string> extra_args) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args{VESSA_SDK_TEST_PYTHON, VESSA_SDK_TEST_SERVICE, "--token", "test-token",
                                "--ready-after", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A crashed test must not leave its service running.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; 127 is the exit status shells use for a command that could
    // not run.
    _exit(127);
  }
  close(out[1]);
  // The first line is one JSON object describing the running service.
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (line.empty()) {
    // Killed and reaped here, because the destructor does not run when the constructor throws.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the local service did not start");
  }
  const Json info = parse_json(line);
  https_url_ = info["https_url"].str();
  http_url_ = info["http_url"].str();
  token_ = info["token"].str();
  ca_file_ = info["ca_file"].str();
  h3_port_ = static_cast<std::uint16_t>(info["h3_port"].num());
  http_port_ = static_cast<std::uint16_t>(info["http_port"].num());
  // Overwrites any existing value, for the whole process.
  setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
}

LocalService::~LocalService() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

Json LocalService::control(std::string_view method, std::string_view route, std::string_view json_body) const {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), http_port_});
  std::string request = std::string(method) + " /_control/" + std::string(route) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(json_body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(json_body);
  asio::write(socket, asio::buffer(request));
  std::string response;
  std::error_code ec;
  // The error code is taken rather than thrown, since the read ends with end of file once the
  // server closes as Connection: close asks.
  asio::read(socket, asio::dynamic_buffer(response), ec);  // until the server closes
  const auto head_end = response.find("\r\n\r\n");
  // Only a status line starting exactly with "HTTP/1.1 200" counts as success; the whole raw
  // response goes into the exception text.
  if (head_end == std::string::npos || response.compare(0, 12, "HTTP/1.1 200") != 0) {
    throw std::runtime_error("control request failed: " + response);
  }
  // An empty body makes parse_json throw "end of input".
  return parse_json(std::string_view(response).substr(head_end + 4));
}

std::vector<Recorded> LocalService::received() const {
  std::vector<Recorded> out;
  const Json all = control("GET", "received");
  for (const Json& r : all.arr()) {
    Recorded rec;
    rec.protocol = r["protocol"].str();
    rec.http_method = r["http_method"].str();
    rec.path = r["path"].str();
    // Each header arrives as a two-element [name, value] array.
    for (const Json& h : r["headers"].arr()) rec.headers.emplace_back(h.arr()[0].str(), h.arr()[1].str());
    rec.body = from_hex(r["body_hex"].str());
    // A null rpc_method leaves the field empty.
    if (!r["rpc_method"].is_null()) rec.rpc_method = r["rpc_method"].str();
    rec.message = r["message"];
    out.push_back(std::move(rec));
  }
  return out;
}

std::string LocalService::add_vm(std::string_view json_object) const {
  return control("POST", "vms", json_object)["id"].str();
}

std::shared_ptr<vessa_runtime::Runtime> test_runtime() {
  // Initialised once per process; if start fails the exception propagates and the next call tries
  // again.
  static std::shared_ptr<vessa_runtime::Runtime> runtime = [] {
    auto rt = vessa_runtime::Runtime::start(2);
    if (!rt) throw std::runtime_error("runtime: " + rt.error());
    return *rt;
  }();
  return runtime;
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Two digits per byte, so "ab" becomes 0xAB; a trailing odd digit is ignored, and a non-hex pair
  // makes std::stoul throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    // High nibble first, in lower case, so 0xAB gives "ab".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace sdk_test
