/*
 * Runs Python peer scripts as child processes, learns each one's port from a "PORT <n>" line on
 * its standard output, and ends them with SIGTERM or SIGKILL. It also makes test certificates and
 * temporary directories. The constructor forks, points the child's stdout at a pipe, and reads
 * that pipe one byte at a time for up to 20 s. If no such line arrives, port_ stays 0, which ok()
 * reports.
 */
#include "peer_process.hpp"

#include <cstdlib>

#include <fcntl.h>
#include <sys/prctl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vessa_http::testing {

PeerProcess::PeerProcess(const std::string& script, std::vector<std::string> args) {
  int fds[2];
  // If pipe fails, pid_ stays -1 and port_ 0, so ok() is false and stop() does nothing.
  if (pipe(fds) != 0) return;
  std::string path = std::string(VESSA_HTTP_PEERS) + "/" + script;
  std::vector<std::string> argv_s{VESSA_HTTP_PYTHON, "-u", path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    // The child gets SIGKILL when the thread that forked it ends, which is why a peer must be
    // started from a thread that outlives its use.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // 127 if exec fails; the parent then reads end of file and leaves port_ at 0.
    _exit(127);
  }
  // The parent drops its write end so that read returns 0 once the child exits.
  close(fds[1]);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // Waits 200 ms at most, so the deadline is rechecked; a timeout or interrupted poll just
    // loops.
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') {
      // "PORT 4433" yields 4433; every other complete line is discarded.
      if (line.rfind("PORT ", 0) == 0) {
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
        break;
      }
      line.clear();
    } else {
      line += c;
    }
  }
  close(fds[0]);
}

void PeerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Up to 100 checks 20 ms apart, about 2 s of grace before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(20000);
  }
  ::kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  // Resetting pid_ makes a later stop, kill or the destructor a no-op.
  pid_ = -1;
}

void PeerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

PeerProcess::~PeerProcess() { stop(); }

bool make_certs(const std::string& dir, const char* usage) {
  // The usage becomes a quoted Python string, or None when absent.
  const std::string arg = usage != nullptr ? std::string("'") + usage + "'" : "None";
  const std::string cmd = std::string(VESSA_HTTP_PYTHON) + " -c \"import sys; sys.path.insert(0, '" +
                          VESSA_HTTP_PEERS + "'); import certs; certs.ensure('" + dir + "', " + arg + ")\"";
  return std::system(cmd.c_str()) == 0;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vessa-http-XXXXXX").string();
  // mkdtemp replaces XXXXXX in place with a unique name.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vessa_http::testing
