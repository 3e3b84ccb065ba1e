// Request encodings compared byte for byte with the shared vector file,
// which the Python suite also decodes with an independent CBOR library.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "hex.hpp"
#include "rpc_wire/codec.hpp"
#include "rpc_wire/frame.hpp"
#include "vessa_rpc_types/types.hpp"
#include "vessa_rpc_types/types/resource/exec.hpp"
#include "vessa_rpc_types/types/resource/filesystem.hpp"
#include "vessa_rpc_types/types/vm.hpp"
#include "vessa_rpc_types/types/vm/observability.hpp"

namespace {

using rpc_wire::testing::tohex;
namespace vm = vessa_rpc_types::types::vm;
namespace obs = vessa_rpc_types::types::vm::observability;
namespace fs = vessa_rpc_types::types::resource::filesystem;
namespace exec = vessa_rpc_types::types::resource::exec;
namespace types = vessa_rpc_types::types;

// A fixed UUID used as the id or vm_id in every request, so the bytes of each vector are
// reproducible.
const vessa_base::Uuid id{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};

// Reads the vector file named by VESSA_WIRE_VECTORS into name-to-hex pairs. A missing file yields
// an empty map, which then fails the size check below. A repeated name keeps its last line.
std::map<std::string, std::string> load_vectors() {
  std::ifstream in(VESSA_WIRE_VECTORS);
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hex;
    // Each token stops at whitespace, so the hex in the file must be written without spaces.
    // Anything after the second token is ignored.
    fields >> name >> hex;
    out[name] = hex;
  }
  return out;
}

// Encodes, and checks that decoding the bytes gives the message back.
template <class T>
std::string round_trip(const T& message) {
  // The returned hex comes from the encoder, so the byte comparison checks encoding while the
  // decode step checks the way back.
  auto bytes = rpc_wire::encode(message);
  EXPECT_TRUE(bytes.has_value());
  auto back = rpc_wire::decode<T>(*bytes);
  EXPECT_TRUE(back.has_value()) << rpc_wire::to_string(back.error());
  if (back) {
    // This check needs operator== on T. When decoding fails, the equality check is skipped but the
    // hex is still returned.
    EXPECT_TRUE(*back == message);
  }
  return tohex(*bytes);
}

TEST(WireVectors, RequestsMatchByteForByte) {
  // Builders run lazily, one per vector name. frame_get_vm checks the whole request frame rather
  // than a bare message, so it skips the round trip.
  const std::map<std::string, std::function<std::string()>> built = {
      {"frame_get_vm", [] { return tohex(rpc_wire::frame::request("get_vm", vm::GetRequest{id}).value()); }},
      {"get_request", [] { return round_trip(vm::GetRequest{id}); }},
      {"id_request", [] { return round_trip(vm::IdRequest{id}); }},
      {"create_request_defaults", [] { return round_trip(vm::CreateRequest{"img", {}, {}, true, "r", false}); }},
      {"create_request_all", [] { return round_trip(vm::CreateRequest{"img", "n", false, false, "eu", true}); }},
      {"list_request", [] { return round_trip(vm::ListRequest{}); }},
      {"list_request_status", [] { return round_trip(vm::ListRequest{vm::Status::Running}); }},
      {"empty", [] { return round_trip(types::Empty{}); }},
      {"logs_request_limit", [] { return round_trip(obs::LogsRequest{id, 100, {}, {}}); }},
      {"logs_request_since", [] { return round_trip(obs::LogsRequest{id, 10, -5, {}}); }},
      {"logs_request_stream", [] { return round_trip(obs::LogsRequest{id, 10, {}, "stderr"}); }},
      {"logs_request_since_stream", [] { return round_trip(obs::LogsRequest{id, 10, 1700000000000, "stdout"}); }},
      {"vm_request", [] { return round_trip(exec::VmRequest{id, {"ls", "-l"}, {}}); }},
      {"vm_request_working_dir", [] { return round_trip(exec::VmRequest{id, {"ls", "-l"}, "/tmp"}); }},
      {"vm_request_empty_command", [] { return round_trip(exec::VmRequest{id, {}, {}}); }},
      {"vm_fs_list_request", [] { return round_trip(fs::VmFsListRequest{id, "/a"}); }},
      {"vm_fs_read_request", [] { return round_trip(fs::VmFsReadRequest{id, "/a"}); }},
      {"vm_fs_write_request", [] { return round_trip(fs::VmFsWriteRequest{id, "/a", "hi", {}}); }},
      {"vm_fs_write_request_mode", [] { return round_trip(fs::VmFsWriteRequest{id, "/a", "hi", 0644}); }},
      {"set_key_value_request", [] { return round_trip(types::SetKeyValueRequest{id, "K", "v"}); }},
      {"list_key_values_request", [] { return round_trip(types::ListKeyValuesRequest{id}); }},
      {"delete_key_value_request", [] { return round_trip(types::DeleteKeyValueRequest{id, "K"}); }},
  };
  const auto vectors = load_vectors();
  // Equal sizes, together with every file name having a builder, mean the two sets match one to
  // one, since map keys are unique.
  ASSERT_EQ(vectors.size(), built.size()) << "every vector has a builder and the reverse";
  for (const auto& [name, hex] : vectors) {
    auto it = built.find(name);
    ASSERT_NE(it, built.end()) << name;
    // Each builder is called once, when its name is found in the file.
    EXPECT_EQ(it->second(), hex) << name;
  }
}

}  // namespace
