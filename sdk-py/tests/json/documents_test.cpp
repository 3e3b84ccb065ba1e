/*
 * Checks the JSON text the SDK's document builders produce for VMs, commits, regions, exec
 * results, logs, secrets and filesystem records. Fixtures give every identifier one repeated byte,
 * and `ok` unwraps each rendering. Each expected text is compact, has its object keys in ascending
 * byte order, and keeps every key, writing null where an optional field is absent. The tests also
 * cover status names, escaping of control characters and quotes, raw pass-through of valid UTF-8,
 * the failure on bytes that are not UTF-8, and numbers at the edges of their types.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vessa_sdk_py/json/branch.hpp"
#include "vessa_sdk_py/json/commit.hpp"
#include "vessa_sdk_py/json/exec.hpp"
#include "vessa_sdk_py/json/filesystem.hpp"
#include "vessa_sdk_py/json/observability.hpp"

namespace {

namespace json = vessa_sdk_py::json;
namespace vm = vessa_rpc_types::types::vm;
namespace network = vessa_rpc_types::types::network;
namespace snapshot = vessa_rpc_types::types::vcs::snapshot;
namespace exec = vessa_rpc_types::types::resource::exec;
namespace fs = vessa_rpc_types::types::resource::filesystem;
namespace obs = vessa_rpc_types::types::vm::observability;

// Each identifier repeats one byte, so its text shows which field it came from.
vessa_base::Uuid uuid(std::uint8_t b) {
  // Filling all bytes with one value makes the identifier's text repeat one hex digit, so
  // uuid(0xaa) renders as kA below.
  vessa_base::Uuid id;
  id.bytes.fill(b);
  return id;
}
// kA to kD are the expected texts of uuid(0xaa) to uuid(0xdd).
const std::string kA = "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa";
const std::string kB = "bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb";
const std::string kC = "cccccccc-cccc-cccc-cccc-cccccccccccc";
const std::string kD = "dddddddd-dddd-dddd-dddd-dddddddddddd";

// gtest streams the error message only when the expectation fails. Returning "<error>" then makes
// the caller's comparison fail too, rather than reading a missing value.
std::string ok(const std::expected<std::string, json::JsonError>& r) {
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r.value_or("<error>");
}

// Its expected text is kEuRegion.
network::Region eu() { return {uuid(0xdd), "eu-1", "Europe 1", "online"}; }

// Every optional field absent.
vm::Vm bare_vm() {
  // Only the fields that are never optional are set; the two timestamps are milliseconds.
  vm::Vm v;
  v.id = uuid(0xaa);
  v.name = "web";
  v.image = "debian:12";
  v.status = vm::Status::Running;
  v.ipv6 = "fd00::1";
  v.memory_mib = 2048;
  v.cpu_cores = 2;
  v.ephemeral = false;
  v.created_at = 1700000000000;
  v.updated_at = 1700000005000;
  v.owner_id = uuid(0xbb);
  return v;
}

// Sets every optional field and pushes the edges: memory_mib at 4294967295, a negative started_at
// and a zero stopped_at. These show that zero and negative values stay numbers rather than turning
// into null.
vm::Vm full_vm() {
  vm::Vm v = bare_vm();
  v.status = vm::Status::Stopped;
  v.ipv4 = "10.0.0.7";
  v.subdomain = "web-1";
  v.memory_mib = std::numeric_limits<std::uint32_t>::max();
  v.ephemeral = true;
  v.snapshot_key = "snap/key";
  v.fork_parent_vm_id = uuid(0xcc);
  v.fork_base_lsn_ns = "123456789";
  v.attach_token = "tok";
  v.started_at = -5;
  v.stopped_at = 0;
  v.failure_reason = "oom";
  v.region = eu();
  return v;
}

// Keys sorted by bytes: display_name, id, slug, status.
const std::string kEuRegion =
    R"({"display_name":"Europe 1","id":")" + kD + R"(","slug":"eu-1","status":"online"})";

TEST(BranchDocument, AbsentOptionalsAreNullAndEveryKeyIsKept) {
  EXPECT_EQ(ok(json::branch(bare_vm())),
            R"({"attach_token":null,"cpu_cores":2,"created_at":1700000000000,"ephemeral":false,)"
            R"("failure_reason":null,"fork_base_lsn_ns":null,"fork_parent_vm_id":null,"id":")" +
                kA + R"(","image":"debian:12","ipv4":null,"ipv6":"fd00::1","memory_mib":2048,)"
                     R"("name":"web","owner_id":")" +
                kB + R"(","region":null,"snapshot_key":null,"started_at":null,"status":"running",)"
                     R"("stopped_at":null,"subdomain":null,"updated_at":1700000005000})");
  // Both this test and the next count 21 keys, so an optional field's presence never adds or
  // removes a key.
  EXPECT_EQ(json::branch_value(bare_vm()).as_object()->size(), 21u);
}

TEST(BranchDocument, PresentOptionalsAndEmbeddedRegion) {
  EXPECT_EQ(ok(json::branch(full_vm())),
            R"({"attach_token":"tok","cpu_cores":2,"created_at":1700000000000,"ephemeral":true,)"
            R"("failure_reason":"oom","fork_base_lsn_ns":"123456789","fork_parent_vm_id":")" +
                kC + R"(","id":")" + kA +
                R"(","image":"debian:12","ipv4":"10.0.0.7","ipv6":"fd00::1",)"
                R"("memory_mib":4294967295,)"
                R"("name":"web","owner_id":")" +
                kB + R"(","region":)" + kEuRegion +
                R"(,"snapshot_key":"snap/key","started_at":-5,"status":"stopped",)"
                R"("stopped_at":0,"subdomain":"web-1","updated_at":1700000005000})");
  EXPECT_EQ(json::branch_value(full_vm()).as_object()->size(), 21u);
}

TEST(BranchDocument, EveryVmStatusHasItsName) {
  // Each name's index is the numeric code of its Status; the loop casts code 0 through 12 into the
  // enum.
  const char* names[] = {"pending",  "starting", "running",  "migrating", "snapshotting",
                         "sleeping", "waking",   "stopping", "stopped",   "failed",
                         "deleted",  "creating", "golden_capture"};
  for (std::uint8_t code = 0; code < std::size(names); ++code) {
    vm::Vm v = bare_vm();
    v.status = static_cast<vm::Status>(code);
    const json::Value doc = json::branch_value(v);
    const json::Value* status = doc.as_object()->find("status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(*status->as_string(), names[code]);
  }
}

// The quote and the newline are escaped, while the two UTF-8 bytes of "ö" pass through unchanged.
TEST(BranchDocument, NameIsEscapedAndNonAsciiKept) {
  vm::Vm v = bare_vm();
  v.name = "say \"hi\"\nk\xc3\xb6ln";
  const std::string text = ok(json::branch(v));
  EXPECT_NE(text.find(R"("name":"say \"hi\"\nk)" "\xc3\xb6" R"(ln")"), std::string::npos) << text;
}

// A commit built from a VM uses the VM id for both id and branch_id. created_at_millis comes from
// updated_at (1700000005000), manifest_key from snapshot_key and parent_id from fork_parent_vm_id;
// the second case shows each becoming null when absent.
TEST(CommitDocument, FromVmUsesTheVmFields) {
  EXPECT_EQ(ok(json::commit_from_vm(full_vm())),
            R"({"branch_id":")" + kA + R"(","created_at_millis":1700000005000,"id":")" + kA +
                R"(","manifest_key":"snap/key","memory_mib":4294967295,"parent_id":")" + kC +
                R"(","status":"stopped"})");
  vm::Vm snapshotting = bare_vm();
  snapshotting.status = vm::Status::Snapshotting;
  EXPECT_EQ(ok(json::commit_from_vm(snapshotting)),
            R"({"branch_id":")" + kA + R"(","created_at_millis":1700000005000,"id":")" + kA +
                R"(","manifest_key":null,"memory_mib":2048,"parent_id":null,)"
                R"("status":"snapshotting"})");
}

TEST(CommitDocument, SnapshotRecords) {
  // Positional fields are id, branch, parent, status, memory, manifest and creation time, as the
  // expected text shows: branch_id kB, created_at_millis -7.
  snapshot::Vm full{uuid(0xaa), uuid(0xbb), uuid(0xcc), snapshot::Status::Ready, 512, "m/1", -7};
  snapshot::Vm bare{uuid(0xcc), uuid(0xbb), std::nullopt, snapshot::Status::Capturing, 0,
                    std::nullopt, 0};
  // Differs from bare only in status, checking that "failed" is rendered.
  snapshot::Vm failed = bare;
  failed.status = snapshot::Status::Failed;
  const std::vector<snapshot::Vm> list = {full, bare, failed};
  EXPECT_EQ(ok(json::commits(list)),
            R"([{"branch_id":")" + kB + R"(","created_at_millis":-7,"id":")" + kA +
                R"(","manifest_key":"m/1","memory_mib":512,"parent_id":")" + kC +
                R"(","status":"ready"},)"
                R"({"branch_id":")" + kB + R"(","created_at_millis":0,"id":")" + kC +
                R"(","manifest_key":null,"memory_mib":0,"parent_id":null,"status":"capturing"},)"
                R"({"branch_id":")" + kB + R"(","created_at_millis":0,"id":")" + kC +
                R"(","manifest_key":null,"memory_mib":0,"parent_id":null,"status":"failed"}])");
}

TEST(ListDocuments, KeepTheOrderOfTheList) {
  vm::Vm second = bare_vm();
  second.name = "second";
  const std::vector<vm::Vm> vms = {full_vm(), second};
  // A list document is exactly the single documents joined by commas in list order.
  EXPECT_EQ(ok(json::branches(vms)),
            "[" + ok(json::branch(full_vm())) + "," + ok(json::branch(second)) + "]");

  // An empty status stays "" rather than null, and the quotes in the display name are escaped.
  network::Region empty_status{uuid(0xaa), "us-2", "US \"2\"", ""};
  const std::vector<network::Region> regions = {eu(), empty_status};
  EXPECT_EQ(ok(json::regions(regions)),
            "[" + kEuRegion + R"(,{"display_name":"US \"2\"","id":")" + kA +
                R"(","slug":"us-2","status":""}])");
}

TEST(ListDocuments, EmptyListsGiveAnEmptyArray) {
  // Every list renderer gives "[]" for an empty input, never null.
  const std::vector<std::function<std::expected<std::string, json::JsonError>()>> empty = {
      [] { return json::branches({}); },   [] { return json::regions({}); },
      [] { return json::commits({}); },    [] { return json::logs({}); },
      [] { return json::secrets({}); },    [] { return json::fs_entries({}); },
  };
  for (const auto& render : empty) EXPECT_EQ(ok(render()), "[]");
}

TEST(ExecDocument, ExitCodeAndOutput) {
  const std::vector<std::pair<exec::OpResult, std::string>> cases = {
      {{-1, "", ""}, R"({"exit_code":-1,"stderr":"","stdout":""})"},
      {{0, "a\tb", std::string("x\0y", 3)},
       R"({"exit_code":0,"stderr":"x\u0000y","stdout":"a\tb"})"},
      {{std::numeric_limits<std::int32_t>::min(), "\xc3\xa9\r\n", "\x7f"},
       "{\"exit_code\":-2147483648,\"stderr\":\"\x7f\",\"stdout\":\"\xc3\xa9\\r\\n\"}"},
  };
  for (const auto& [result, want] : cases) EXPECT_EQ(ok(json::exec(result)), want);
}

TEST(ExecDocument, OutputThatIsNotUtf8IsARenderingFailure) {
  // One bad byte in stderr fails the whole document, not just that field.
  auto r = json::exec({1, "ok", "bad \xff byte"});
  ASSERT_FALSE(r.has_value()) << *r;
  EXPECT_EQ(r.error().message, "string is not valid UTF-8");
}

TEST(LogsDocument, Entries) {
  // The nanosecond timestamp 1700000000123456789 must come out exact, as must -1.
  const std::vector<obs::LogEntry> entries = {{-1, uuid(0xaa), "stdout", "boot \"ok\""},
                                              {1700000000123456789, uuid(0xbb), "stderr", ""}};
  EXPECT_EQ(ok(json::logs(entries)),
            R"([{"message":"boot \"ok\"","stream":"stdout","timestamp":-1,"vm_id":")" + kA +
                R"("},{"message":"","stream":"stderr","timestamp":1700000000123456789,"vm_id":")" +
                kB + R"("}])");
}

TEST(SecretsDocument, ShowsNeitherHowItIsInjectedNorAValue) {
  // The secret's InjectAs value is not rendered; only created_at, id, name and updated_at appear.
  const std::vector<obs::Secret> secrets = {{uuid(0xaa), "API_KEY", obs::InjectAs{1}, 10, -20}};
  EXPECT_EQ(ok(json::secrets(secrets)),
            R"([{"created_at":10,"id":")" + kA + R"(","name":"API_KEY","updated_at":-20}])");
}

TEST(FilesystemDocuments, ReadWriteAndEntries) {
  EXPECT_EQ(ok(json::fs_read({"/etc/motd", "hi\n\xe2\x82\xac"})),
            "{\"path\":\"/etc/motd\",\"text\":\"hi\\n\xe2\x82\xac\"}");
  // UINT64_MAX is written exactly as 18446744073709551615.
  EXPECT_EQ(ok(json::fs_write({std::numeric_limits<std::uint64_t>::max()})),
            R"({"bytes_written":18446744073709551615})");
  // Modes are given in octal and rendered in decimal: 0644 is 420, and 040755 is 16384 + 493 =
  // 16877.
  const std::vector<fs::VmFsEntry> entries = {
      {"notes.txt", 12, 0644, -1, false},
      {"sub dir", std::numeric_limits<std::uint64_t>::max(), 040755, 1700000000000000000, true}};
  EXPECT_EQ(ok(json::fs_entries(entries)),
            R"([{"is_dir":false,"mode":420,"mtime_ns":-1,"name":"notes.txt","size":12},)"
            R"({"is_dir":true,"mode":16877,"mtime_ns":1700000000000000000,"name":"sub dir",)"
            R"("size":18446744073709551615}])");
}

}  // namespace
