#pragma once
// Messages shared by several services: the boolean response, the empty
// request and the generic key-value requests (used for VM secrets).
#include <string>

#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/writer.hpp"
#include "rpc_wire/decode_error.hpp"
#include "vessa/uuid.hpp"

namespace vessa_rpc_types::types {

// [0] ok "BoolResponse::ok"
struct BoolResponse {
  bool ok = false;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<BoolResponse> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const BoolResponse&, const BoolResponse&) = default;
};

// The 0-element array of methods without arguments.
struct Empty {
  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<Empty> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const Empty&, const Empty&) = default;
};

// [0] vm_id, [1] key, [2] value
struct SetKeyValueRequest {
  vessa_base::Uuid vm_id;
  std::string key;
  std::string value;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<SetKeyValueRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const SetKeyValueRequest&, const SetKeyValueRequest&) = default;
};

// [0] vm_id
struct ListKeyValuesRequest {
  vessa_base::Uuid vm_id;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<ListKeyValuesRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const ListKeyValuesRequest&, const ListKeyValuesRequest&) = default;
};

// [0] vm_id, [1] key
struct DeleteKeyValueRequest {
  vessa_base::Uuid vm_id;
  std::string key;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<DeleteKeyValueRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const DeleteKeyValueRequest&, const DeleteKeyValueRequest&) = default;
};

}  // namespace vessa_rpc_types::types
