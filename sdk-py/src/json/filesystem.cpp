/*
 * Builds the JSON documents for reading, writing and listing files inside a VM. A read or a write
 * is built as one object and encoded whole, while a listing goes through fields::array_of, which
 * encodes one entry object at a time.
 */
#include "vessa_sdk_py/json/filesystem.hpp"

#include "fields.hpp"

namespace vessa_sdk_py::json {
namespace {

namespace filesystem = vessa_rpc_types::types::resource::filesystem;

Value entry_value(const filesystem::VmFsEntry& e) {
  Object o;
  // Five keys, inserted in ascending byte order, so every insert appends to the reserved members.
  o.reserve(5);
  o.insert_or_assign("is_dir", Value(e.is_dir));
  o.insert_or_assign("mode", Value(e.mode));
  o.insert_or_assign("mtime_ns", Value(e.mtime_ns));
  o.insert_or_assign("name", Value(e.name));
  o.insert_or_assign("size", Value(e.size));
  return Value(std::move(o));
}

}  // namespace

std::expected<std::string, JsonError> fs_read(const filesystem::VmFsReadResponse& response) {
  Object o;
  o.reserve(2);
  o.insert_or_assign("path", Value(response.path));
  o.insert_or_assign("text", Value(response.text));
  return encode(Value(std::move(o)));
}

std::expected<std::string, JsonError> fs_write(const filesystem::VmFsWriteResponse& response) {
  Object o;
  // A single member needs no reserve: the first insert into an empty object always appends.
  o.insert_or_assign("bytes_written", Value(response.bytes_written));
  return encode(Value(std::move(o)));
}

std::expected<std::string, JsonError> fs_entries(std::span<const filesystem::VmFsEntry> entries) {
  // An empty span gives "[]", because array_of writes only the brackets when there are no records.
  return fields::array_of(entries, entry_value);
}

}  // namespace vessa_sdk_py::json
