#pragma once
// The VM record, its lifecycle status, and the VM requests and responses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/writer.hpp"
#include "rpc_wire/decode_error.hpp"
#include "vessa/uuid.hpp"
#include "vessa_rpc_types/types/network.hpp"

namespace vessa_rpc_types::types::vm {

// Written and read as its code.
enum class Status : std::uint8_t {
  Pending = 0,
  Starting = 1,
  Running = 2,
  Migrating = 3,
  Snapshotting = 4,
  Sleeping = 5,
  Waking = 6,
  Stopping = 7,
  Stopped = 8,
  Failed = 9,
  Deleted = 10,
  Creating = 11,
  GoldenCapture = 12,
};
constexpr std::uint64_t cbor_enum_size(Status) { return 13; }

// "pending", "starting", ..., "golden_capture".
std::string_view as_str(Status status) noexcept;

// One virtual machine. Index 20 is unused: whatever arrives there is skipped.
struct Vm {
  vessa_base::Uuid id;                              // [0]  "Vm::id"
  std::string name;                                 // [1]  "Vm::name"
  std::string image;                                // [2]  "Vm::image"
  Status status = Status::Pending;                  // [3]  "Vm::status"
  std::string ipv6;                                 // [4]  "Vm::ipv6"
  std::optional<std::string> ipv4;                  // [5]
  std::optional<std::string> subdomain;             // [6]
  std::uint32_t memory_mib = 0;                     // [7]  "Vm::memory_mib"
  std::uint32_t cpu_cores = 0;                      // [8]  "Vm::cpu_cores"
  bool ephemeral = false;                           // [9]  "Vm::ephemeral"
  std::optional<std::string> snapshot_key;          // [10]
  std::optional<vessa_base::Uuid> fork_parent_vm_id;  // [11]
  std::optional<std::string> fork_base_lsn_ns;      // [12]
  std::optional<std::string> attach_token;          // [13]
  std::optional<std::int64_t> started_at;           // [14]
  std::optional<std::int64_t> stopped_at;           // [15]
  std::optional<std::string> failure_reason;        // [16]
  std::int64_t created_at = 0;                      // [17] "Vm::created_at"
  std::int64_t updated_at = 0;                      // [18] "Vm::updated_at"
  std::optional<network::Region> region;            // [19]
  vessa_base::Uuid owner_id;                        // [21] "Vm::owner_id"

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<Vm> decode(rpc_wire::cbor::Reader& r);
  // Into a default-constructed value, in place (list elements).
  static rpc_wire::Result<void> decode_into(rpc_wire::cbor::Reader& r, Vm& out);
  friend bool operator==(const Vm&, const Vm&) = default;
};

// Always 8 elements: [0] image, [1] name or null, [2] null, [3] null,
// [4] ipv4 or null, [5] wait_until_ready, [6] region, [7] disable_golden.
struct CreateRequest {
  std::string image;
  std::optional<std::string> name;
  std::optional<bool> ipv4;
  bool wait_until_ready = true;
  std::string region;
  bool disable_golden = false;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<CreateRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const CreateRequest&, const CreateRequest&) = default;
};

// [0] id
struct GetRequest {
  vessa_base::Uuid id;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<GetRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const GetRequest&, const GetRequest&) = default;
};

// [0] id; the request of "stop_vm", "snapshot_vm", "delete_vm" and
// "list_vm_snapshots".
struct IdRequest {
  vessa_base::Uuid id;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<IdRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const IdRequest&, const IdRequest&) = default;
};

// Always 2 elements: [0] status filter or null, [1] false.
struct ListRequest {
  std::optional<Status> status;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<ListRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const ListRequest&, const ListRequest&) = default;
};

// Response of "stop_vm" and "snapshot_vm": [0] vm "Response::vm"
struct Response {
  Vm vm;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<Response> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const Response&, const Response&) = default;
};

// [0] vm "CreateResponse::vm"
struct CreateResponse {
  Vm vm;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<CreateResponse> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const CreateResponse&, const CreateResponse&) = default;
};

// [0] vm, optional: absent when the VM does not exist, and also when the
// record holds a status code this client does not know.
struct GetResponse {
  std::optional<Vm> vm;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<GetResponse> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const GetResponse&, const GetResponse&) = default;
};

// [0] vms "ListResponse::vms"
struct ListResponse {
  std::vector<Vm> vms;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<ListResponse> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const ListResponse&, const ListResponse&) = default;
};

}  // namespace vessa_rpc_types::types::vm
