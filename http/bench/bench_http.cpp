// Sequential and 16-way concurrent POSTs of a small body against an aioquic
// echo server; aioquic's own client is measured against the same server in
// the same run and the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <time.h>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "peer_process.hpp"
#include "vessa_http/client.hpp"
#include "vessa_runtime/runtime.hpp"

using namespace vessa_http;

namespace {

// Set up in main before the benchmarks run. They are reset at the end with the client first, so it
// is released before the runtime it runs on.
std::shared_ptr<vessa_runtime::Runtime> g_runtime;
std::shared_ptr<HttpClient> g_client;
std::string g_url;
// 64 bytes. The echoed body must come back with this same length for a post to count as
// successful.
const std::vector<std::uint8_t> kBody(64, 'x');

struct Figures {
  double cpu_us = 0;
  double rps = 0;
};
// Per-benchmark figures keyed by "seq", "seq_interruptible" and "conc". record() fills them, and
// main reads them for the comparison table.
std::map<std::string, Figures> g_ours;

// CPU time of the whole process, so work on runtime worker threads is counted, not just the
// benchmark thread.
double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// True only when a response head arrived and the full body was read back with kBody's size. The
// status code is not checked.
asio::awaitable<bool> one_post() {
  auto r = co_await g_client->post(g_url, {}, kBody);
  if (!r) co_return false;
  auto b = co_await r->read_body();
  co_return b && b->size() == kBody.size();
}

// Shared by the n spawned posts: left counts down to zero, failed counts false results, and
// cancelling the done timer wakes the waiting coroutine.
struct Batch {
  int left;
  int failed = 0;
  asio::steady_timer done;
};

struct Count {
  std::shared_ptr<Batch> batch;
  // If one_post throws, asio passes false with the exception, so it counts as a failure. The last
  // completion cancels done, which ends the wait in concurrent_posts.
  void operator()(std::exception_ptr, bool ok) const {
    if (!ok) ++batch->failed;
    if (--batch->left == 0) batch->done.cancel();
  }
};

asio::awaitable<bool> concurrent_posts(int n) {
  auto ex = co_await asio::this_coro::executor;
  // The one-minute timer bounds the wait for the batch; Count cancels it as soon as every post has
  // finished.
  auto batch = std::make_shared<Batch>(Batch{n, 0, asio::steady_timer(ex, std::chrono::minutes(1))});
  for (int i = 0; i < n; ++i) asio::co_spawn(ex, one_post(), Count{batch});
  asio::error_code ec;
  // redirect_error keeps the abort caused by cancel() from throwing. Success is judged by failed
  // alone.
  co_await batch->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return batch->failed == 0;
}

void record(benchmark::State& state, const char* name, double cpu0, std::chrono::steady_clock::time_point t0,
            std::int64_t requests) {
  double cpu = process_cpu_seconds() - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto& f = g_ours[name];
  // For example, 0.5 s of process CPU over 2000 requests gives 250 µs per request; rps divides the
  // same request count by the wall time since t0.
  f.cpu_us = cpu / static_cast<double>(requests) * 1e6;
  f.rps = static_cast<double>(requests) / wall;
  state.counters["cpu_us_per_req"] = f.cpu_us;
  state.counters["req_per_s"] = f.rps;
}

void BM_SequentialPost(benchmark::State& state) {
  double cpu0 = process_cpu_seconds();
  auto t0 = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  for (auto _ : state) {
    // Both an absent result and a false one mark the run as failed.
    auto ok = g_runtime->block_on(one_post());
    if (!ok || !*ok) state.SkipWithError("request failed");
    ++n;
  }
  record(state, "seq", cpu0, t0, n);
}

// The same, waiting the way a Python main thread does: in 50 ms slices with a
// check between them (here one that never interrupts).
void BM_SequentialPostInterruptible(benchmark::State& state) {
  double cpu0 = process_cpu_seconds();
  auto t0 = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  for (auto _ : state) {
    // Waits in 50 ms slices, calling the predicate between them. Returning false means the wait is
    // never interrupted.
    auto ok = g_runtime->block_on(one_post(), std::chrono::milliseconds(50), [] { return false; });
    if (!ok || !*ok) state.SkipWithError("request failed");
    ++n;
  }
  record(state, "seq_interruptible", cpu0, t0, n);
}

void BM_Concurrent16Post(benchmark::State& state) {
  double cpu0 = process_cpu_seconds();
  auto t0 = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  for (auto _ : state) {
    auto ok = g_runtime->block_on(concurrent_posts(16));
    if (!ok || !*ok) state.SkipWithError("request failed");
    // Each iteration issues 16 requests, so n counts requests rather than iterations for the
    // per-request figures.
    n += 16;
  }
  record(state, "conc", cpu0, t0, n);
}

BENCHMARK(BM_SequentialPost)->Iterations(2000)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SequentialPostInterruptible)->Iterations(2000)->MeasureProcessCPUTime()->UseRealTime();
// Fixed iteration counts give 2000 sequential requests and 250 × 16 = 4000 concurrent ones per
// run.
BENCHMARK(BM_Concurrent16Post)->Iterations(250)->MeasureProcessCPUTime()->UseRealTime();

// Parses whitespace-separated key=value tokens. Tokens without '=' are dropped, and atof yields 0
// for a non-numeric value; for example, "seq_rps=812.5 x" gives {seq_rps: 812.5}.
std::map<std::string, double> parse_figures(const std::string& line) {
  std::map<std::string, double> out;
  std::istringstream in(line);
  std::string tok;
  while (in >> tok) {
    auto eq = tok.find('=');
    if (eq != std::string::npos) out[tok.substr(0, eq)] = std::atof(tok.c_str() + eq + 1);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  vessa_http::testing::TempDir certs;
  vessa_http::testing::PeerProcess server("h3_server.py", {"--certdir", certs.path()});
  if (!server.ok()) {
    std::fprintf(stderr, "the aioquic echo server did not start\n");
    return 1;
  }
  std::string ca = certs.path() + "/ca.pem";
  // SSL_CERT_FILE replaces the system trust store, so pointing it at the test CA lets TLS accept
  // the local server's certificate.
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  auto base = "https://localhost:" + std::to_string(server.port());
  g_url = base + "/echo";
  // One worker per core unless VESSA_BENCH_WORKERS says otherwise.
  unsigned workers = 0;
  // atoi yields 0 for a non-numeric value, which behaves the same as leaving the variable unset.
  if (const char* w = std::getenv("VESSA_BENCH_WORKERS")) workers = static_cast<unsigned>(std::atoi(w));
  g_runtime = *vessa_runtime::Runtime::start(workers);
  auto client = HttpClient::build(base, g_runtime);
  if (!client) {
    std::fprintf(stderr, "cannot build the client: %s\n", client.error().text.c_str());
    return 1;
  }
  g_client = *client;
  for (int i = 0; i < 50; ++i) g_runtime->block_on(one_post());  // connect and warm up

  // Initialize runs only after the server and client are ready, and it consumes the benchmark's
  // own flags from argv.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::string cmd = std::string(VESSA_HTTP_PYTHON) + " " + VESSA_HTTP_BENCH_DIR + "/aioquic_client_bench.py --port " +
                    std::to_string(server.port()) + " --cafile " + ca;
  std::string line;
  // All of the script's standard output is gathered into one string. If popen fails, the string
  // stays empty and the check below reports it.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) line += buf;
    pclose(p);
  }
  auto theirs = parse_figures(line);
  if (theirs.empty()) {
    std::fprintf(stderr, "the aioquic client benchmark printed nothing usable\n");
    return 1;
  }
  std::printf("\n%-28s %14s %14s %10s\n", "", "vessa_http", "aioquic", "ratio");
  auto row = [](const char* what, double ours, double theirs) {
    // A ratio of 0 marks a missing or zero aioquic figure and avoids dividing by zero.
    std::printf("%-28s %14.1f %14.1f %10.3f\n", what, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
  };
  row("sequential CPU us/request", g_ours["seq"].cpu_us, theirs["seq_cpu_us"]);
  row("sequential requests/s", g_ours["seq"].rps, theirs["seq_rps"]);
  row("16-way CPU us/request", g_ours["conc"].cpu_us, theirs["conc_cpu_us"]);
  row("16-way requests/s", g_ours["conc"].rps, theirs["conc_rps"]);
  std::printf("(ratio = vessa_http / aioquic; the CPU aim is at most 0.2)\n");
  // The sliced wait has no aioquic counterpart, so it is compared with the plain sequential wait
  // instead.
  std::printf("%-28s %14.1f (sliced wait / plain wait: %.3f)\n", "sliced wait CPU us/request",
              g_ours["seq_interruptible"].cpu_us,
              g_ours["seq"].cpu_us > 0 ? g_ours["seq_interruptible"].cpu_us / g_ours["seq"].cpu_us : 0.0);
  // The client is released before the runtime it was built on.
  g_client.reset();
  g_runtime.reset();
  return 0;
}
