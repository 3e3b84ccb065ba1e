#pragma once
#include <string_view>

namespace vessa_rpc_types::ops {

// The words a person reads for an RPC method ("get_vm" -> "get VM"), or
// "RPC request" for a name outside the service's method table. Exact match
// only; allocates nothing; the result is a static text.
std::string_view activity_name(std::string_view method) noexcept;

// True for the methods that only read (get, list, logs, file read and list,
// secrets list, regions...): a replayed copy of such a request changes
// nothing. False for every other name, unknown ones included.
bool changes_nothing(std::string_view method) noexcept;

}  // namespace vessa_rpc_types::ops
