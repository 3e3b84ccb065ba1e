#pragma once
// Listing, reading and writing files inside a VM. File content travels as
// text, so it is always valid UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/writer.hpp"
#include "rpc_wire/decode_error.hpp"
#include "vessa/uuid.hpp"

namespace vessa_rpc_types::types::resource::filesystem {

// [0] vm_id, [1] path (the directory to list)
struct VmFsListRequest {
  vessa_base::Uuid vm_id;
  std::string path;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<VmFsListRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const VmFsListRequest&, const VmFsListRequest&) = default;
};

// [0] vm_id, [1] path (the file to read)
struct VmFsReadRequest {
  vessa_base::Uuid vm_id;
  std::string path;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<VmFsReadRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const VmFsReadRequest&, const VmFsReadRequest&) = default;
};

// [0] vm_id, [1] path, [2] text, [3] mode (left out when absent)
struct VmFsWriteRequest {
  vessa_base::Uuid vm_id;
  std::string path;
  std::string text;
  std::optional<std::uint32_t> mode;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<VmFsWriteRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const VmFsWriteRequest&, const VmFsWriteRequest&) = default;
};

struct VmFsEntry {
  std::string name;          // [0] "VmFsEntry::name"
  std::uint64_t size = 0;    // [1] "VmFsEntry::size"
  std::uint32_t mode = 0;    // [2] "VmFsEntry::mode"
  std::int64_t mtime_ns = 0;  // [3] "VmFsEntry::mtime_ns"
  bool is_dir = false;       // [4] "VmFsEntry::is_dir"

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<VmFsEntry> decode(rpc_wire::cbor::Reader& r);
  // Into a default-constructed value, in place (list elements).
  static rpc_wire::Result<void> decode_into(rpc_wire::cbor::Reader& r, VmFsEntry& out);
  friend bool operator==(const VmFsEntry&, const VmFsEntry&) = default;
};

// [0] entries "VmFsListResponse::entries"
struct VmFsListResponse {
  std::vector<VmFsEntry> entries;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<VmFsListResponse> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const VmFsListResponse&, const VmFsListResponse&) = default;
};

// [0] path "VmFsReadResponse::path", [1] text "VmFsReadResponse::text"
struct VmFsReadResponse {
  std::string path;
  std::string text;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<VmFsReadResponse> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const VmFsReadResponse&, const VmFsReadResponse&) = default;
};

// [0] bytes_written "VmFsWriteResponse::bytes_written"
struct VmFsWriteResponse {
  std::uint64_t bytes_written = 0;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<VmFsWriteResponse> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const VmFsWriteResponse&, const VmFsWriteResponse&) = default;
};

}  // namespace vessa_rpc_types::types::resource::filesystem
