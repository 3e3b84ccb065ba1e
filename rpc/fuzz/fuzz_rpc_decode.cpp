// One libFuzzer target for every entry point that reads bytes from the
// network: the first input byte picks the entry point, the rest is its input.
// Whatever decodes must encode and decode back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "rpc_wire/codec.hpp"
#include "rpc_wire/frame.hpp"
#include "vessa_rpc_types/error.hpp"
#include "vessa_rpc_types/types.hpp"
#include "vessa_rpc_types/types/network.hpp"
#include "vessa_rpc_types/types/resource/exec.hpp"
#include "vessa_rpc_types/types/resource/filesystem.hpp"
#include "vessa_rpc_types/types/vcs/snapshot.hpp"
#include "vessa_rpc_types/types/vm.hpp"
#include "vessa_rpc_types/types/vm/observability.hpp"

namespace {

namespace t = vessa_rpc_types::types;

// Must equal the length of entry_names and the cases 0 to 14 of the switch.
constexpr std::size_t entry_points = 15;
constexpr const char* entry_names[entry_points] = {
    "parse_frames",     "Response",         "CreateResponse",    "GetResponse",         "ListResponse",
    "BoolResponse",     "ListRegionsResponse", "ListVmResponse", "OpResult",            "VmFsListResponse",
    "VmFsReadResponse", "VmFsWriteResponse", "LogsResponse",     "ListSecretsResponse", "Error"};

// Executions per entry point, printed at exit when VESSA_FUZZ_STATS is set.
struct Counts {
  // counts is a global, so its destructor prints once at process exit.
  std::size_t runs[entry_points] = {};
  ~Counts() {
    if (!std::getenv("VESSA_FUZZ_STATS")) return;
    for (std::size_t i = 0; i < entry_points; ++i) std::fprintf(stderr, "entry %s: %zu runs\n", entry_names[i], runs[i]);
  }
} counts;

void check(bool ok) {
  // abort makes libFuzzer record the current input as a crash.
  if (!ok) std::abort();
}

template <class T>
void round_trip(std::span<const std::uint8_t> input) {
  auto decoded = rpc_wire::decode<T>(input);
  if (!decoded) {
    // Even a rejected input must produce a non-empty error message.
    check(!rpc_wire::to_string(decoded.error()).empty());
    return;
  }
  auto bytes = rpc_wire::encode(*decoded);
  check(bytes.has_value());
  auto again = rpc_wire::decode<T>(*bytes);
  // Re-encoding and decoding again must give a value equal under operator== to the first decode.
  check(again.has_value() && *again == *decoded);
}

void frames(std::span<const std::uint8_t> input) {
  auto parsed = rpc_wire::frame::parse_frames(input);
  if (!parsed) {
    // The error value, an offset or a length, never points past the input.
    check(parsed.error().value <= input.size());
    return;
  }
  std::size_t offset = 0;
  for (const auto& f : *parsed) {
    const auto head = f.header.encode();
    // The re-encoded header must reproduce the input bytes at the frame's start, which checks both
    // the header parse and Header::encode.
    check(std::equal(head.begin(), head.end(), input.begin() + static_cast<std::ptrdiff_t>(offset)));
    check(f.method.size() == f.header.method_len && f.body.size() == f.header.body_len);
    check(f.body.data() + f.body.size() <= input.data() + input.size());
    // Advance by the header, the method and the body to reach the next frame's start.
    offset += rpc_wire::frame::header_len + f.method.size() + f.body.size();
  }
  // The frames must cover the whole input, with no gap and no trailing bytes.
  check(offset == input.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An input needs at least the selector byte.
  if (size == 0) return 0;
  // An input of one byte yields an empty span, which each entry point must handle.
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  // The same modulo as the switch, so the counts match the dispatch.
  ++counts.runs[data[0] % entry_points];
  switch (data[0] % entry_points) {
    case 0: frames(input); break;
    case 1: round_trip<t::vm::Response>(input); break;
    case 2: round_trip<t::vm::CreateResponse>(input); break;
    case 3: round_trip<t::vm::GetResponse>(input); break;
    case 4: round_trip<t::vm::ListResponse>(input); break;
    case 5: round_trip<t::BoolResponse>(input); break;
    case 6: round_trip<t::network::ListRegionsResponse>(input); break;
    case 7: round_trip<t::vcs::snapshot::ListVmResponse>(input); break;
    case 8: round_trip<t::resource::exec::OpResult>(input); break;
    case 9: round_trip<t::resource::filesystem::VmFsListResponse>(input); break;
    case 10: round_trip<t::resource::filesystem::VmFsReadResponse>(input); break;
    case 11: round_trip<t::resource::filesystem::VmFsWriteResponse>(input); break;
    case 12: round_trip<t::vm::observability::LogsResponse>(input); break;
    case 13: round_trip<t::vm::observability::ListSecretsResponse>(input); break;
    case 14: round_trip<vessa_rpc_types::error::Error>(input); break;
  }
  return 0;
}
