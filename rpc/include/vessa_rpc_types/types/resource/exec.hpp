#pragma once
// Running a command inside a VM.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/writer.hpp"
#include "rpc_wire/decode_error.hpp"
#include "vessa/uuid.hpp"

namespace vessa_rpc_types::types::resource::exec {

// [0] vm_id, [1] command (never joined or split), [2] working_dir (left out
// when absent).
struct VmRequest {
  vessa_base::Uuid vm_id;
  std::vector<std::string> command;
  std::optional<std::string> working_dir;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<VmRequest> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const VmRequest&, const VmRequest&) = default;
};

// [0] exit_code "OpResult::exit_code", [1] stdout "OpResult::stdout",
// [2] stderr "OpResult::stderr"
struct OpResult {
  std::int32_t exit_code = 0;
  std::string stdout;
  std::string stderr;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<OpResult> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const OpResult&, const OpResult&) = default;
};

}  // namespace vessa_rpc_types::types::resource::exec
