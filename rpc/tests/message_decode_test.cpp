// Decoding of the smaller response messages: their failures, their values,
// and the bytes after a message.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <string>

#include "response_hex.hpp"
#include "vessa_rpc_types/types.hpp"
#include "vessa_rpc_types/types/network.hpp"
#include "vessa_rpc_types/types/resource/exec.hpp"
#include "vessa_rpc_types/types/resource/filesystem.hpp"
#include "vessa_rpc_types/types/vcs/snapshot.hpp"
#include "vessa_rpc_types/types/vm.hpp"
#include "vessa_rpc_types/types/vm/observability.hpp"

namespace {

using namespace vessa_rpc_types::testing;
namespace vm = vessa_rpc_types::types::vm;
namespace net = vessa_rpc_types::types::network;
namespace snap = vessa_rpc_types::types::vcs::snapshot;
namespace obs = vessa_rpc_types::types::vm::observability;
namespace fs = vessa_rpc_types::types::resource::filesystem;
namespace exec = vessa_rpc_types::types::resource::exec;
namespace types = vessa_rpc_types::types;

// Smaller records: one table per failure, one per success.
struct Failure {
  const char* name;
  // Erases the message type, so failures for different types fit in one array.
  std::function<rpc_wire::Result<void>()> decode;
  DecodeError expected;
};

// Decodes hex as T and keeps only the outcome, passing any error through unchanged. The hex is
// captured by value because the parameter ends when as returns.
template <class T>
std::function<rpc_wire::Result<void>()> as(std::string hex) {
  return [hex] {
    auto r = dec<T>(hex);
    if (!r) return rpc_wire::Result<void>(std::unexpected(r.error()));
    return rpc_wire::Result<void>();
  };
}

// A seven-field snapshot: null parent_id and manifest_key, status 1 (ready), memory 0x400 = 1024
// MiB and created_at_millis 1700000000000. It is reused so that offsets past it can be computed
// with hexlen.
const std::string snapshot7 = arr({ID, ID2, "f6", "01", "19 0400", "f6", "1b 0000018bcfe56800"});

TEST(MessageDecode, Failures) {
  using K = DecodeErrorKind;
  // UUID length errors carry npos as the offset, so this case does not depend on where the field
  // sits.
  const DecodeError uuid_len{K::Message, DecodeError::npos, 0, "UUID must be 16 bytes"};
  // MissingField entries give the offset of the short record and the index of the first absent
  // field: a 3-element Region inside 81 81 starts at byte 2 and lacks index 3. WrongType and
  // Overflow give the offset of the bad item. For snapshot status 3, the offset is 2 bytes of list
  // heads, plus the first snapshot, plus the 36 bytes before the second status.
  const Failure cases[] = {
      {"ListResponse empty record", as<vm::ListResponse>("80"), {K::MissingField, 0, 0, "ListResponse::vms"}},
      {"ListResponse list as null", as<vm::ListResponse>("81 f6"), {K::WrongType, 1, 0, "array"}},
      {"ListResponse not an array", as<vm::ListResponse>("a0"), {K::WrongType, 0, 0, "array"}},
      {"Response empty record", as<vm::Response>("80"), {K::MissingField, 0, 0, "Response::vm"}},
      {"CreateResponse empty record", as<vm::CreateResponse>("9f ff"), {K::MissingField, 0, 0, "CreateResponse::vm"}},
      {"BoolResponse missing", as<types::BoolResponse>("80"), {K::MissingField, 0, 0, "BoolResponse::ok"}},
      {"BoolResponse as 1", as<types::BoolResponse>("81 01"), {K::WrongType, 1, 0, "boolean"}},
      {"Region of 3 elements", as<net::ListRegionsResponse>("81 81 " + arr({ID, txt("a"), txt("b")})),
       {K::MissingField, 2, 3, "Region::status"}},
      {"ListRegionsResponse missing", as<net::ListRegionsResponse>("80"),
       {K::MissingField, 0, 0, "ListRegionsResponse::regions"}},
      {"snapshot of 6 elements",
       as<snap::ListVmResponse>("81 81 " + arr({ID, ID2, "f6", "01", "19 0400", "f6"})),
       {K::MissingField, 2, 6, "Vm::created_at_millis"}},
      {"snapshot status 3", as<snap::ListVmResponse>("81 82 " + snapshot7 + " " + arr({ID, ID2, "f6", "03", "00", "f6", "00"})),
       {K::UnknownVariant, 2 + hexlen(snapshot7) + 36, 3, {}}},
      {"snapshot vm_id missing", as<snap::ListVmResponse>("81 81 81 " + ID), {K::MissingField, 2, 1, "Vm::vm_id"}},
      {"OpResult exit code 2^31", as<exec::OpResult>("83 1a 80000000 60 60"), {K::Overflow, 1, 0, "i32"}},
      {"OpResult stderr missing", as<exec::OpResult>("82 00 60"), {K::MissingField, 0, 2, "OpResult::stderr"}},
      {"VmFsEntry of 4 elements", as<fs::VmFsListResponse>("81 81 84 61 61 00 00 00"),
       {K::MissingField, 2, 4, "VmFsEntry::is_dir"}},
      {"VmFsEntry is_dir as 1", as<fs::VmFsListResponse>("81 81 85 61 61 00 00 00 01"), {K::WrongType, 8, 0, "boolean"}},
      {"VmFsEntry mode 2^32", as<fs::VmFsListResponse>("81 81 85 61 61 00 1b 0000000100000000 00 f4"),
       {K::Overflow, 6, 0, "u32"}},
      {"VmFsListResponse missing", as<fs::VmFsListResponse>("80"), {K::MissingField, 0, 0, "VmFsListResponse::entries"}},
      {"VmFsReadResponse text not UTF-8", as<fs::VmFsReadResponse>("82 61 61 63 61 ed a080"), {K::InvalidUtf8, 3, 0, {}}},
      {"VmFsReadResponse text missing", as<fs::VmFsReadResponse>("81 61 61"), {K::MissingField, 0, 1, "VmFsReadResponse::text"}},
      {"VmFsWriteResponse missing", as<fs::VmFsWriteResponse>("80"),
       {K::MissingField, 0, 0, "VmFsWriteResponse::bytes_written"}},
      {"VmFsWriteResponse negative", as<fs::VmFsWriteResponse>("81 20"), {K::WrongType, 1, 0, "unsigned integer"}},
      {"LogEntry vm_id of 15 bytes", as<obs::LogsResponse>("81 81 84 00 4f 00112233445566778899aabbccddee 60 60"), uuid_len},
      {"LogEntry message missing", as<obs::LogsResponse>("81 81 83 00 " + ID + " 60"),
       {K::MissingField, 2, 3, "LogEntry::message"}},
      {"LogsResponse missing", as<obs::LogsResponse>("80"), {K::MissingField, 0, 0, "LogsResponse::entries"}},
      {"Secret inject_as 2", as<obs::ListSecretsResponse>("81 82 85 " + ID + " 61 61 01 00 00  85 " + ID + " 61 62 02 00 00"),
       {K::UnknownVariant, 45, 2, {}}},
      {"Secret updated_at missing", as<obs::ListSecretsResponse>("81 81 84 " + ID + " 61 61 01 00"),
       {K::MissingField, 2, 4, "Secret::updated_at"}},
      {"ListSecretsResponse missing", as<obs::ListSecretsResponse>("80"),
       {K::MissingField, 0, 0, "ListSecretsResponse::secrets"}},
  };
  // Each case's decode runs only here. The ASSERT ends the test at the first case that succeeds
  // when it should have failed.
  for (const auto& c : cases) {
    auto r = c.decode();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name << ": " << rpc_wire::to_string(r.error());
  }
}

TEST(MessageDecode, SmallRecords) {
  // The second region is indefinite-length with an extra fifth element, which decoding ignores.
  auto regions = dec<net::ListRegionsResponse>("81 82 " + arr({ID, txt("eu"), txt("Europe"), txt("")}) + " " +
                                               indef({ID2, txt("us"), txt("US"), txt("any text"), "01"}));
  ASSERT_TRUE(regions.has_value());
  ASSERT_EQ(regions->regions.size(), 2u);
  EXPECT_EQ(regions->regions[0].status, "");
  EXPECT_EQ(regions->regions[1].status, "any text");
  // Empty lists decode whether sent definite (80) or indefinite (9f ff).
  EXPECT_TRUE(dec<net::ListRegionsResponse>("81 80").value().regions.empty());
  EXPECT_TRUE(dec<net::ListRegionsResponse>("81 9f ff").value().regions.empty());

  // The second snapshot has parent_id set to ID, status 2, memory 0, manifest_key "m" and
  // created_at_millis 20, which is CBOR -1.
  auto snaps = dec<snap::ListVmResponse>("81 82 " + snapshot7 + " " +
                                         arr({ID, ID2, ID, "02", "00", txt("m"), "20"}));
  ASSERT_TRUE(snaps.has_value()) << rpc_wire::to_string(snaps.error());
  const auto& s0 = snaps->snapshots[0];
  EXPECT_FALSE(s0.parent_id || s0.manifest_key);
  EXPECT_EQ(s0.status, snap::Status::Ready);
  EXPECT_EQ(s0.memory_mib, 1024u);
  EXPECT_EQ(s0.created_at_millis, 1700000000000);
  const auto& s1 = snaps->snapshots[1];
  EXPECT_EQ(s1.parent_id, s0.id);
  EXPECT_EQ(s1.status, snap::Status::Failed);
  EXPECT_EQ(snap::as_str(s1.status), "failed");
  EXPECT_EQ(snap::as_str(snap::Status::Capturing), "capturing");
  EXPECT_EQ(s1.manifest_key, "m");
  EXPECT_EQ(s1.created_at_millis, -1);
  EXPECT_TRUE(dec<snap::ListVmResponse>("81 80").value().snapshots.empty());

  // CBOR 20 is -1, and 3a 7fffffff is -1 - 0x7fffffff, the i32 minimum.
  auto op = dec<exec::OpResult>("83 20 62 6f6b 60");
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(op->exit_code, -1);
  EXPECT_EQ(op->stdout, "ok");
  EXPECT_EQ(dec<exec::OpResult>("83 3a 7fffffff 60 60").value().exit_code, std::numeric_limits<std::int32_t>::min());

  // These are the edges of each width: size 1b ff..ff is the u64 maximum, mode 0x1a4 is 0644,
  // mtime_ns 3b 00..00 is -1, and is_dir is true.
  auto entries = dec<fs::VmFsListResponse>("81 81 85 61 61 1b ffffffffffffffff 19 01a4 3b 0000000000000000 f5");
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->entries[0].size, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(entries->entries[0].mode, 0644u);
  EXPECT_EQ(entries->entries[0].mtime_ns, -1);
  EXPECT_TRUE(entries->entries[0].is_dir);
  EXPECT_TRUE(dec<fs::VmFsListResponse>("81 80").value().entries.empty());
  // The text is a 7-byte UTF-8 string holding multi-byte characters, and it is compared byte for
  // byte.
  auto read = dec<fs::VmFsReadResponse>("82 62 2f61 67 68c3a9e282ac21");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text, "h\xc3\xa9\xe2\x82\xac!");
  EXPECT_EQ(dec<fs::VmFsWriteResponse>("81 1b 0000000100000000").value().bytes_written, 1ull << 32);

  // timestamp 24 is CBOR -5, and the 6-byte stream text reads back as "stderr".
  auto logs = dec<obs::LogsResponse>("81 81 84 24 " + ID + " 66 737464657272 62 6869");
  ASSERT_TRUE(logs.has_value());
  EXPECT_EQ(logs->entries[0].timestamp, -5);
  EXPECT_EQ(logs->entries[0].stream, "stderr");
  EXPECT_TRUE(dec<obs::LogsResponse>("81 80").value().entries.empty());

  // Two secrets with inject_as 0 and 1, the values that decoding accepts. The timestamps are plain
  // small integers.
  auto secrets = dec<obs::ListSecretsResponse>("81 82 85 " + ID + " 61 61 00 01 02  85 " + ID + " 61 62 01 03 04");
  ASSERT_TRUE(secrets.has_value());
  EXPECT_EQ(static_cast<int>(secrets->secrets[0].inject_as), 0);
  EXPECT_EQ(static_cast<int>(secrets->secrets[1].inject_as), 1);
  EXPECT_EQ(secrets->secrets[1].updated_at, 4);

  EXPECT_TRUE(dec<types::BoolResponse>("81 f5").value().ok);
  // Extra record elements are ignored: the second boolean does not override ok.
  EXPECT_FALSE(dec<types::BoolResponse>("82 f4 f5").value().ok);
}

// The bytes after the first complete item belong to nobody.
TEST(MessageDecode, TrailingBytesIgnored) {
  // The result comes from the first item alone; the four trailing bytes are neither read nor
  // reported.
  EXPECT_TRUE(dec<types::BoolResponse>("81 f5 ff ff 00 1c").value().ok);
}

}  // namespace
