#pragma once
// A VM's log lines and the metadata of its secrets (never their values).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/writer.hpp"
#include "rpc_wire/decode_error.hpp"
#include "vessa/uuid.hpp"

namespace vessa_rpc_types::types::vm::observability {

// [0] vm_id, [1] limit, [2] since (null when only stream is given),
// [3] stream; trailing absent fields are left out.
struct LogsRequest {
  vessa_base::Uuid vm_id;
  std::uint32_t limit = 0;
  std::optional<std::int64_t> since;
  std::optional<std::string> stream;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<LogsRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const LogsRequest&, const LogsRequest&) = default;
};

struct LogEntry {
  std::int64_t timestamp = 0;  // [0] "LogEntry::timestamp"
  vessa_base::Uuid vm_id;      // [1] "LogEntry::vm_id"
  std::string stream;          // [2] "LogEntry::stream"
  std::string message;         // [3] "LogEntry::message"

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<LogEntry> decode(rpc_wire::cbor::Reader& r);
  // Into a default-constructed value, in place (list elements).
  static rpc_wire::Result<void> decode_into(rpc_wire::cbor::Reader& r, LogEntry& out);
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// [0] entries "LogsResponse::entries"
struct LogsResponse {
  std::vector<LogEntry> entries;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<LogsResponse> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const LogsResponse&, const LogsResponse&) = default;
};

// How the service injects a secret; the client gives the two codes no
// meaning. Only InjectAs{0} and InjectAs{1} decode.
enum class InjectAs : std::uint8_t {};
constexpr std::uint64_t cbor_enum_size(InjectAs) { return 2; }

struct Secret {
  vessa_base::Uuid id;          // [0] "Secret::id"
  std::string name;             // [1] "Secret::name"
  InjectAs inject_as{};         // [2] "Secret::inject_as"
  std::int64_t created_at = 0;  // [3] "Secret::created_at"
  std::int64_t updated_at = 0;  // [4] "Secret::updated_at"

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<Secret> decode(rpc_wire::cbor::Reader& r);
  // Into a default-constructed value, in place (list elements).
  static rpc_wire::Result<void> decode_into(rpc_wire::cbor::Reader& r, Secret& out);
  friend bool operator==(const Secret&, const Secret&) = default;
};

// [0] secrets "ListSecretsResponse::secrets"
struct ListSecretsResponse {
  std::vector<Secret> secrets;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<ListSecretsResponse> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const ListSecretsResponse&, const ListSecretsResponse&) = default;
};

}  // namespace vessa_rpc_types::types::vm::observability
