#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vessa_http::testing {

// A Python peer from tests/peers run as a child process. The constructor
// waits for its "PORT <n>" line; the destructor stops it with SIGTERM.
class PeerProcess {
 public:
  PeerProcess(const std::string& script, std::vector<std::string> args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  bool ok() const { return port_ != 0; }
  // SIGTERM and wait: the peer closes its connections on the way out.
  void stop();
  // SIGKILL and wait: a crash, nothing said to the clients.
  void kill();

 private:
  int pid_ = -1;
  std::uint16_t port_ = 0;
};

// A test CA and a server certificate it signs in `dir` (tests/peers/certs.py),
// the server's limited to the extended key usage `usage` when given.
bool make_certs(const std::string& dir, const char* usage = nullptr);

// A fresh temporary directory, removed by its destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vessa_http::testing
