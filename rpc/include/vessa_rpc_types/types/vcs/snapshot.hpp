#pragma once
// Snapshots of a VM (commits in the Python API). The record is called Vm
// within this namespace, like the service names it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/writer.hpp"
#include "rpc_wire/decode_error.hpp"
#include "vessa/uuid.hpp"

namespace vessa_rpc_types::types::vcs::snapshot {

enum class Status : std::uint8_t {
  Capturing = 0,
  Ready = 1,
  Failed = 2,
};
constexpr std::uint64_t cbor_enum_size(Status) { return 3; }

// "capturing", "ready", "failed".
std::string_view as_str(Status status) noexcept;

struct Vm {
  vessa_base::Uuid id;                      // [0] "Vm::id"
  vessa_base::Uuid vm_id;                   // [1] "Vm::vm_id"
  std::optional<vessa_base::Uuid> parent_id;  // [2]
  Status status = Status::Capturing;        // [3] "Vm::status"
  std::uint32_t memory_mib = 0;             // [4] "Vm::memory_mib"
  std::optional<std::string> manifest_key;  // [5]
  std::int64_t created_at_millis = 0;       // [6] "Vm::created_at_millis"

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<Vm> decode(rpc_wire::cbor::Reader& r);
  // Into a default-constructed value, in place (list elements).
  static rpc_wire::Result<void> decode_into(rpc_wire::cbor::Reader& r, Vm& out);
  friend bool operator==(const Vm&, const Vm&) = default;
};

// Response of "list_vm_snapshots": [0] snapshots "ListVmResponse::snapshots"
struct ListVmResponse {
  std::vector<Vm> snapshots;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<ListVmResponse> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const ListVmResponse&, const ListVmResponse&) = default;
};

}  // namespace vessa_rpc_types::types::vcs::snapshot
