// Decoding a large ListResponse and encoding every request. After the
// benchmarks, the same ListResponse bytes are decoded by Python's cbor2 in a
// subprocess and the two throughputs are compared.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rpc_wire/codec.hpp"
#include "rpc_wire/frame.hpp"
#include "vessa_rpc_types/types.hpp"
#include "vessa_rpc_types/types/resource/exec.hpp"
#include "vessa_rpc_types/types/resource/filesystem.hpp"
#include "vessa_rpc_types/types/vm.hpp"
#include "vessa_rpc_types/types/vm/observability.hpp"

namespace {

namespace vm = vessa_rpc_types::types::vm;
namespace obs = vessa_rpc_types::types::vm::observability;
namespace fs = vessa_rpc_types::types::resource::filesystem;
namespace exec = vessa_rpc_types::types::resource::exec;
namespace types = vessa_rpc_types::types;

// The number of VMs in the decoded list, also checked after every decode in the benchmark.
constexpr std::size_t vm_count = 10'000;

vessa_base::Uuid uuid_of(std::uint64_t n) {
  vessa_base::Uuid id;
  // Writes n big-endian into bytes 8 to 15. Bytes 0 to 7 keep their default from Uuid, except byte
  // 6, which is set next.
  for (int i = 0; i < 8; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  id.bytes[6] = 0x47;
  return id;
}

// Every optional field present, values of realistic length: about 300
// bytes of CBOR per VM.
vm::ListResponse big_list() {
  vm::ListResponse list;
  for (std::size_t i = 0; i < vm_count; ++i) {
    vm::Vm v;
    const auto n = std::to_string(i);
    v.id = uuid_of(i);
    v.name = "worker-" + n;
    v.image = "ubuntu:24.04";
    // i % 13 cycles the status through the underlying values 0 to 12.
    v.status = static_cast<vm::Status>(i % 13);
    v.ipv6 = "fd00:1234:5678:9abc::" + n;
    // For example, i = 300 gives 10.0.1.44.
    v.ipv4 = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    v.subdomain = "worker-" + n + "-abcdef";
    v.memory_mib = 4096;
    v.cpu_cores = 4;
    v.ephemeral = i % 2 == 0;
    v.snapshot_key = "snap/" + n + ".img";
    // The offset of one million keeps parent ids apart from the 10,000 VM ids.
    v.fork_parent_vm_id = uuid_of(i + 1'000'000);
    v.fork_base_lsn_ns = std::to_string(1'700'000'000'000'000'000ULL + i);
    v.attach_token = "at_7f3a9c2e41d8b605" + n;
    v.started_at = 1'700'000'000'000 + static_cast<std::int64_t>(i);
    v.stopped_at = 1'700'000'100'000 + static_cast<std::int64_t>(i);
    v.failure_reason = "oom-killed";
    v.created_at = 1'699'999'000'000;
    v.updated_at = 1'700'000'200'000;
    v.region = vessa_rpc_types::types::network::Region{uuid_of(7), "eu-1", "Europe (Frankfurt)", "available"};
    v.owner_id = uuid_of(42);
    list.vms.push_back(std::move(v));
  }
  return list;
}

const std::vector<std::uint8_t>& list_bytes() {
  // A function-local static, so the list is built and encoded once, on first call, and is shared
  // by the benchmark and the comparison. value() assumes the encoding succeeded.
  static const std::vector<std::uint8_t> bytes = rpc_wire::encode(big_list()).value();
  return bytes;
}

void BM_DecodeListResponse(benchmark::State& state) {
  const auto& bytes = list_bytes();
  for (auto _ : state) {
    auto list = rpc_wire::decode<vm::ListResponse>(bytes);
    // A wrong VM count marks the run as failed instead of timing a partial decode.
    if (!list || list->vms.size() != vm_count) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(list);
  }
  // Throughput counts the whole input once per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["input_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DecodeListResponse)->Unit(benchmark::kMillisecond);

template <class T>
void BM_FrameRequest(benchmark::State& state, const char* method, T message) {
  std::size_t size = 0;
  for (auto _ : state) {
    auto frame = rpc_wire::frame::request(method, message);
    // Every iteration produces the same size, so the last one serves for the bytes-processed
    // figure.
    size = frame->size();
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// One id shared by every request below that needs one.
const vessa_base::Uuid id = uuid_of(1);
BENCHMARK_CAPTURE(BM_FrameRequest, CreateRequest, "create_vm",
                  vm::CreateRequest{"registry.example/base/ubuntu:24.04", "worker", true, true, "eu-1", false});
BENCHMARK_CAPTURE(BM_FrameRequest, GetRequest, "get_vm", vm::GetRequest{id});
BENCHMARK_CAPTURE(BM_FrameRequest, IdRequest, "stop_vm", vm::IdRequest{id});
BENCHMARK_CAPTURE(BM_FrameRequest, ListRequest, "list_vms", vm::ListRequest{});
BENCHMARK_CAPTURE(BM_FrameRequest, Empty, "list_regions", types::Empty{});
BENCHMARK_CAPTURE(BM_FrameRequest, VmRequest, "exec_vm",
                  exec::VmRequest{id, {"sh", "-c", "ls -l /var/log | head -n 20"}, "/root"});
BENCHMARK_CAPTURE(BM_FrameRequest, LogsRequest, "vm_logs", obs::LogsRequest{id, 100, -5, "stderr"});
BENCHMARK_CAPTURE(BM_FrameRequest, VmFsListRequest, "vm_fs_list", fs::VmFsListRequest{id, "/etc"});
BENCHMARK_CAPTURE(BM_FrameRequest, VmFsReadRequest, "vm_fs_read", fs::VmFsReadRequest{id, "/etc/hostname"});
BENCHMARK_CAPTURE(BM_FrameRequest, VmFsWriteRequest, "vm_fs_write",
                  fs::VmFsWriteRequest{id, "/etc/motd", std::string(4096, 'w'), 0644});
BENCHMARK_CAPTURE(BM_FrameRequest, SetKeyValueRequest, "set_vm_secret", types::SetKeyValueRequest{id, "API_KEY", "s3cr3t"});
BENCHMARK_CAPTURE(BM_FrameRequest, ListKeyValuesRequest, "list_vm_secrets", types::ListKeyValuesRequest{id});
BENCHMARK_CAPTURE(BM_FrameRequest, DeleteKeyValueRequest, "delete_vm_secret", types::DeleteKeyValueRequest{id, "API_KEY"});

// Both sides are timed in process CPU time, so that other load on the
// machine does not tilt the ratio; each reports the best of its rounds, once
// for the decode alone and once including the release of the result.
double cpu_seconds() {
  timespec ts{};
  // The process CPU clock sums all threads of this process and does not advance while it waits.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
  // -1 means not measured. main only prints the cbor2 line when decode > 0.
  double decode = -1;       // seconds, best round
  double with_release = -1;
};

Timing our_decode(int rounds) {
  const auto& bytes = list_bytes();
  // Starting at 1e9 makes the first round always become the best.
  Timing best{1e9, 1e9};
  for (int i = 0; i < rounds; ++i) {
    const double t0 = cpu_seconds();
    double t1;
    {
      auto list = rpc_wire::decode<vm::ListResponse>(bytes);
      benchmark::DoNotOptimize(list);
      // t1 is read inside the scope while list is still alive. t2 is read after its destructor, so
      // t2 - t0 adds the release cost.
      t1 = cpu_seconds();
    }
    const double t2 = cpu_seconds();
    best.decode = std::min(best.decode, t1 - t0);
    best.with_release = std::min(best.with_release, t2 - t0);
  }
  return best;
}

// The same with cbor2.loads in a Python subprocess; negative figures when
// Python or cbor2 is not available.
Timing cbor2_decode(int rounds) {
  const char* python = std::getenv("VESSA_BENCH_PYTHON");
  // VESSA_BENCH_PYTHON_DEFAULT must be defined at build time. The environment variable takes
  // precedence.
  if (!python) python = VESSA_BENCH_PYTHON_DEFAULT;
  // mkstemp replaces the six X characters and creates the file, so path names a real file
  // afterwards.
  char path[] = "/tmp/bench_rpc_XXXXXX";
  const int fd = mkstemp(path);
  // If no file was created, nothing needs removing, and both figures stay -1.
  if (fd < 0) return {};
  const auto& bytes = list_bytes();
  // A single write must cover the whole buffer. A short write skips Python entirely.
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  Timing result;
  if (written) {
    // The script mirrors our_decode: the best of its rounds for loads alone and for loads plus
    // del, printed as two numbers. The file path and the round count arrive as argv[1] and
    // argv[2]. stderr is discarded, so a missing module just yields no output.
    const std::string command = std::string(python) +
                                " -c 'import sys, time, cbor2\n"
                                "data = open(sys.argv[1], \"rb\").read()\n"
                                "best, best_release = 1e9, 1e9\n"
                                "for _ in range(int(sys.argv[2])):\n"
                                "    t0 = time.process_time(); x = cbor2.loads(data); t1 = time.process_time()\n"
                                "    del x; t2 = time.process_time()\n"
                                "    best, best_release = min(best, t1 - t0), min(best_release, t2 - t0)\n"
                                "print(best, best_release)' " +
                                path + " " + std::to_string(rounds) + " 2>/dev/null";
    // pclose as the deleter closes the pipe and waits for the child on every path out of this
    // block.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    double decode = 0, with_release = 0;
    // Both numbers must parse and decode must be positive. Otherwise result keeps its -1 figures.
    if (pipe && std::fscanf(pipe.get(), "%lf %lf", &decode, &with_release) == 2 && decode > 0) {
      result = {decode, with_release};
    }
  }
  ::unlink(path);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Megabytes here are decimal, 1e6 bytes.
  const double mb = static_cast<double>(list_bytes().size()) / 1e6;
  // 20 rounds for this decoder and 10 for cbor2. Each side reports its best round.
  const Timing ours = our_decode(20);
  const Timing theirs = cbor2_decode(10);
  std::printf("\nListResponse of %zu VMs, every optional field present, %.2f MB of CBOR (CPU time, best round)\n",
              vm_count, mb);
  std::printf("  %-28s %10s %10s %16s\n", "", "decode", "MB/s", "decode+release");
  std::printf("  %-28s %8.2fms %10.1f %14.2fms\n", "vessa_rpc", ours.decode * 1e3, mb / ours.decode,
              ours.with_release * 1e3);
  if (theirs.decode > 0) {
    std::printf("  %-28s %8.2fms %10.1f %14.2fms\n", "cbor2.loads", theirs.decode * 1e3, mb / theirs.decode,
                theirs.with_release * 1e3);
    // The ratio is cbor2 time over our time, so a value above 1 means vessa_rpc was faster. For
    // example, 40 ms against 10 ms prints 4.0x.
    std::printf("  ratio vessa_rpc / cbor2: %.1fx decode, %.1fx decode+release\n", theirs.decode / ours.decode,
                theirs.with_release / ours.with_release);
  } else {
    std::printf("  cbor2.loads: not measured (set VESSA_BENCH_PYTHON to a Python with cbor2)\n");
  }
  return 0;
}
