/*
 * Renders the result of a command run inside a VM as a three-key JSON object holding the exit
 * code, stderr and stdout, through the shared encoder.
 */
#include "vessa_sdk_py/json/exec.hpp"

#include "fields.hpp"

namespace vessa_sdk_py::json {

std::expected<std::string, JsonError> exec(
    const vessa_rpc_types::types::resource::exec::OpResult& result) {
  Object o;
  // Keys are added in ascending order, so each insert appends to the reserved storage without
  // searching.
  o.reserve(3);
  o.insert_or_assign("exit_code", Value(result.exit_code));
  o.insert_or_assign("stderr", Value(result.stderr));
  o.insert_or_assign("stdout", Value(result.stdout));
  return encode(Value(std::move(o)));
}

}  // namespace vessa_sdk_py::json
