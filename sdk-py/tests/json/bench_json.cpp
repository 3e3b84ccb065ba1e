// Rendering speed of the result documents, compared in the same run with
// CPython's json.dumps producing the identical text (sorted keys, compact
// separators, ensure_ascii=False) from the equivalent Python objects.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "vessa_sdk_py/json/branch.hpp"
#include "vessa_sdk_py/json/exec.hpp"
#include "vessa_sdk_py/json/filesystem.hpp"

namespace {

namespace vm = vessa_rpc_types::types::vm;
namespace exec = vessa_rpc_types::types::resource::exec;
namespace fs = vessa_rpc_types::types::resource::filesystem;
namespace json = vessa_sdk_py::json;

// Each VM differs by i: id bytes, name, addresses and times. i % 250 keeps the last IPv4 part
// below 250.
vm::Vm sample_vm(int i) {
  vm::Vm v;
  v.id.bytes.fill(static_cast<std::uint8_t>(i));
  v.name = "worker-" + std::to_string(i);
  v.image = "debian:12";
  v.status = vm::Status::Running;
  v.ipv6 = "fd00::" + std::to_string(i);
  v.ipv4 = "10.0.0." + std::to_string(i % 250);
  v.memory_mib = 4096;
  v.cpu_cores = 4;
  v.snapshot_key = "snapshots/" + std::to_string(i);
  v.started_at = 1700000000000 + i;
  v.created_at = 1700000000000;
  v.updated_at = 1700000000500 + i;
  v.region = vessa_rpc_types::types::network::Region{{}, "eu-1", "Europe 1", "online"};
  v.owner_id.bytes.fill(0xee);
  return v;
}

std::vector<vm::Vm> sample_vms(int n) {
  std::vector<vm::Vm> vms;
  for (int i = 0; i < n; ++i) vms.push_back(sample_vm(i));
  return vms;
}

// Command output as a build log looks: mostly ASCII lines, some tabs and
// quotes, a few non-ASCII letters.
exec::OpResult sample_output(std::size_t bytes) {
  // Exit code 0 with empty stdout and one stderr line; stdout is then grown line by line.
  exec::OpResult r{0, {}, "warning: \"x\" unused\n"};
  // Lines are added until the size reaches `bytes`, so the text can exceed it by up to one line.
  for (int line = 0; r.stdout.size() < bytes; ++line) {
    r.stdout += "[" + std::to_string(line) + "]\tcompiling module_" + std::to_string(line) +
                ".cpp (gr\xc3\xb6\xc3\x9f" "e \"ok\")\n";
  }
  return r;
}

std::vector<fs::VmFsEntry> sample_entries(int n) {
  std::vector<fs::VmFsEntry> entries;
  for (int i = 0; i < n; ++i) {
    // Sizes grow by 1024 with i, the mode is an octal literal, and every tenth entry is a
    // directory.
    entries.push_back({"file_" + std::to_string(i) + ".txt", 1024u * i, 0100644,
                       1700000000000000000 + i, i % 10 == 0});
  }
  return entries;
}

// The inputs are built once, before main, so their construction is not part of any timing.
const std::vector<vm::Vm> kVms = sample_vms(100);
const vm::Vm kVm = sample_vm(7);
const exec::OpResult kOutput = sample_output(256 * 1024);
const std::vector<fs::VmFsEntry> kEntries = sample_entries(1000);

template <typename Render>
void run(benchmark::State& state, Render render) {
  // Adds up the output size of every iteration, so the report shows rendering throughput in bytes
  // per second.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = render();
    bytes += text->size();
    // Keeps the rendered result live, so the compiler cannot drop the work being timed.
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Branch(benchmark::State& s) { run(s, [] { return json::branch(kVm); }); }
void BM_Branches100(benchmark::State& s) { run(s, [] { return json::branches(kVms); }); }
void BM_Exec256KiB(benchmark::State& s) { run(s, [] { return json::exec(kOutput); }); }
void BM_FsEntries1000(benchmark::State& s) { run(s, [] { return json::fs_entries(kEntries); }); }
BENCHMARK(BM_Branch);
BENCHMARK(BM_Branches100);
BENCHMARK(BM_Exec256KiB);
BENCHMARK(BM_FsEntries1000);

// Remembers the CPU time per iteration of every run to compare with the
// peer; CPU time, like the peer's, is what other load on the machine
// disturbs least.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Stores the adjusted CPU time per iteration under the benchmark's name, then prints as the
    // console reporter normally does.
    for (const Run& r : runs) ns_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns_;
};

// Reads tab-separated name and document lines, parses each document and dumps it again with
// options matching the C++ output. It reports whether the text is identical, and times the dump in
// CPU time as the best of five repeats of an autoranged count.
constexpr const char* kPeer = R"(
import json, sys, time, timeit
for line in open(sys.argv[1], encoding="utf-8"):
    name, text = line.rstrip("\n").split("\t", 1)
    obj = json.loads(text)
    dump = lambda: json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    same = dump() == text
    timer = timeit.Timer(dump, timer=time.process_time)
    n, _ = timer.autorange()
    best = min(timer.repeat(5, n)) / n
    print(name, best * 1e9, "same" if same else "DIFFERENT")
)";

// Renders each document once more, outside the timed loops, and writes them in the same
// tab-separated lines the script reads.
void compare_with_python(const std::map<std::string, double>& ns) {
  const auto dir = std::filesystem::temp_directory_path();
  // The process id in the file names keeps concurrent runs from overwriting each other's files.
  const std::string tag = std::to_string(getpid());
  const std::string docs = dir / ("bench_json_documents_" + tag + ".txt");
  {
    std::ofstream out(docs);
    out << "BM_Branch\t" << *json::branch(kVm) << "\n"
        << "BM_Branches100\t" << *json::branches(kVms) << "\n"
        << "BM_Exec256KiB\t" << *json::exec(kOutput) << "\n"
        << "BM_FsEntries1000\t" << *json::fs_entries(kEntries) << "\n";
  }
  const std::string script = dir / ("bench_json_peer_" + tag + ".py");
  std::ofstream(script) << kPeer;
  // VESSA_JSON_PYTHON is a macro defined outside this file: the interpreter that runs the script.
  const std::string cmd = std::string(VESSA_JSON_PYTHON) + " " + script + " " + docs;
  FILE* p = popen(cmd.c_str(), "r");
  // When the interpreter cannot be started, the comparison is skipped and the files stay behind.
  if (!p) return;
  std::printf("\n%-18s %14s %14s %13s  %s\n", "document", "vessa cpu ns", "json.dumps",
              "vessa faster", "same text");
  char name[64], verdict[16];
  double py_ns;
  // The widths 63 and 15 leave room for the terminating null in the 64- and 16-byte buffers.
  while (std::fscanf(p, "%63s %lf %15s", name, &py_ns, verdict) == 3) {
    auto at = ns.find(name);
    // Skips a document whose benchmark did not run, for example one excluded by a filter.
    if (at == ns.end()) continue;
    // The ratio is Python's time over ours: 5000 ns against 1000 ns prints 5.0x.
    std::printf("%-18s %14.0f %14.0f %12.1fx  %s\n", name, at->second, py_ns, py_ns / at->second,
                verdict);
  }
  pclose(p);
  std::remove(docs.c_str());
  std::remove(script.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  // Runs after the benchmarks finish and after Shutdown, using the times the recorder kept.
  compare_with_python(recorder.ns_);
  return 0;
}
