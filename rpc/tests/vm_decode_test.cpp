// Decoding of the VM record: every field at its index, every array form,
// optional fields, status codes, field failures and truncation, and the
// GetResponse that holds no VM when its status is unknown.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "response_hex.hpp"
#include "vessa_rpc_types/types/network.hpp"
#include "vessa_rpc_types/types/vm.hpp"

namespace {

using namespace vessa_rpc_types::testing;
namespace vm = vessa_rpc_types::types::vm;
namespace net = vessa_rpc_types::types::network;

// A four-element region: id, code, display name and status. expected_vm compares it with
// Region{ID, "eu", "Europe", "up"}.
const std::string region_hex = arr({ID, txt("eu"), txt("Europe"), txt("up")});

// The 22 elements of one Vm record in index order. Tests copy the list and replace single entries.
// Element 20 is a map that the decoded Vm does not reflect.
Elems vm_elems() {
  return {
      ID,                   // 0 id
      txt("vm1"),           // 1 name
      txt("img"),           // 2 image
      "02",                 // 3 status running
      txt("::1"),           // 4 ipv6
      txt("10.0.0.1"),      // 5 ipv4
      txt("s"),             // 6 subdomain
      "19 0200",            // 7 memory_mib 512
      "02",                 // 8 cpu_cores
      "f4",                 // 9 ephemeral
      txt("k"),             // 10 snapshot_key
      ID2,                  // 11 fork_parent_vm_id
      txt("7"),             // 12 fork_base_lsn_ns
      txt("t"),             // 13 attach_token
      "18 64",              // 14 started_at 100
      "21",                 // 15 stopped_at -2
      txt("boom"),          // 16 failure_reason
      "01",                 // 17 created_at
      "3b 7fffffffffffffff",  // 18 updated_at INT64_MIN
      region_hex,           // 19 region
      "a1 01 82 01 c1 02",  // 20 unused: any value
      ID2,                  // 21 owner_id
  };
}

// Byte offset of element k of a Vm that starts at `start` (22-element head
// is one byte).
std::size_t elem_pos(const Elems& e, std::size_t k, std::size_t start) {
  // One byte is skipped for the array head, since 22 elements fit in it; then the byte lengths of
  // the earlier elements are added. With start 2 and k 1, that is 3 + 17 (ID's head plus 16
  // bytes), so byte 20.
  std::size_t pos = start + 1;
  for (std::size_t i = 0; i < k; ++i) pos += hexlen(e[i]);
  return pos;
}

// Shows what vm_elems decodes to. Both fork_parent_vm_id and owner_id come from ID2, and the
// region's id reuses ID.
vm::Vm expected_vm() {
  vm::Vm v;
  v.id = vessa_base::Uuid{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
  v.owner_id = vessa_base::Uuid{{0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}};
  v.name = "vm1";
  v.image = "img";
  v.status = vm::Status::Running;
  v.ipv6 = "::1";
  v.ipv4 = "10.0.0.1";
  v.subdomain = "s";
  v.memory_mib = 512;
  v.cpu_cores = 2;
  v.ephemeral = false;
  v.snapshot_key = "k";
  v.fork_parent_vm_id = v.owner_id;
  v.fork_base_lsn_ns = "7";
  v.attach_token = "t";
  v.started_at = 100;
  v.stopped_at = -2;
  v.failure_reason = "boom";
  v.created_at = 1;
  v.updated_at = std::numeric_limits<std::int64_t>::min();
  v.region = net::Region{v.id, "eu", "Europe", "up"};
  return v;
}

TEST(VmDecode, EveryFieldAtItsIndex) {
  // The outer one-element array is the ListResponse; its single element is the vms array holding
  // one record.
  auto list = dec<vm::ListResponse>("81 81 " + arr(vm_elems()));
  ASSERT_TRUE(list.has_value()) << rpc_wire::to_string(list.error());
  ASSERT_EQ(list->vms.size(), 1u);
  EXPECT_TRUE(list->vms[0] == expected_vm());
}

// One record must decode the same whichever array forms are used, definite or indefinite at either
// level. Unknown trailing record fields (indices 22 to 24) and an extra trailing response element
// are skipped.
TEST(VmDecode, SameRecordInEveryArrayForm) {
  const auto want = expected_vm();
  Elems extra = vm_elems();
  extra.push_back("a2 01 80 02 9f 01 ff");  // unknown index 22: a map holding arrays
  extra.push_back("82 83 01 02 03 a0");     // unknown index 23: nested arrays
  extra.push_back("d8 25 " + ID);           // unknown index 24: a tagged item
  const std::string forms[] = {
      "81 9f " + arr(vm_elems()) + " ff",
      "9f 81 " + indef(vm_elems()) + " ff",
      "81 82 " + indef(vm_elems()) + " " + arr(vm_elems()),
      "81 81 " + arr(extra),
      "81 81 " + indef(extra),
      "82 81 " + arr(vm_elems()) + " " + txt("future field"),
  };
  for (const auto& hex : forms) {
    auto list = dec<vm::ListResponse>(hex);
    ASSERT_TRUE(list.has_value()) << hex << ": " << rpc_wire::to_string(list.error());
    // Rules out a form that decodes to no VMs, which would let the loop below pass without
    // checking anything.
    ASSERT_FALSE(list->vms.empty());
    for (const auto& v : list->vms) EXPECT_TRUE(v == want) << hex;
  }
}

TEST(VmDecode, NullOptionalFieldsAreAbsent) {
  Elems e = vm_elems();
  // These indices are the optional ones; null (f6) must leave each unset.
  for (int k : {5, 6, 10, 11, 12, 13, 14, 15, 16, 19}) e[k] = "f6";
  // 512 written with a four-byte argument; the decoder must accept a width that is not the
  // shortest.
  e[7] = "1a 00000200";  // non-shortest width
  auto r = dec<vm::Response>("81 " + arr(e));
  ASSERT_TRUE(r.has_value()) << rpc_wire::to_string(r.error());
  const auto& v = r->vm;
  EXPECT_FALSE(v.ipv4 || v.subdomain || v.snapshot_key || v.fork_parent_vm_id || v.fork_base_lsn_ns ||
               v.attach_token || v.started_at || v.stopped_at || v.failure_reason || v.region);
  EXPECT_EQ(v.memory_mib, 512u);
  EXPECT_EQ(v.name, "vm1");
}

TEST(VmDecode, StatusCodes) {
  const char* names[] = {"pending",  "starting", "running", "migrating", "snapshotting", "sleeping",      "waking",
                         "stopping", "stopped",  "failed",  "deleted",   "creating",     "golden_capture"};
  // Codes 0 to 12 map in order to the names above; 13 is the first unknown code (see
  // FieldFailures).
  for (std::uint8_t code = 0; code < 13; ++code) {
    Elems e = vm_elems();
    e[3] = rpc_wire::testing::tohex({code});
    auto r = dec<vm::CreateResponse>("81 " + arr(e));
    ASSERT_TRUE(r.has_value()) << int(code);
    EXPECT_EQ(vm::as_str(r->vm.status), names[code]);
  }
}

// Failures inside one Vm record, reached through ListResponse: the record
// starts at byte 2.
TEST(VmDecode, FieldFailures) {
  // change edits a fresh copy of vm_elems. expected builds the error from that edited copy,
  // because element offsets shift when a length changes.
  struct Case {
    const char* name;
    std::function<void(Elems&)> change;
    std::function<DecodeError(const Elems&)> expected;
  };
  // Builds an error placed at element k's byte offset, with the record starting at byte 2. value
  // is 0 unless given.
  auto at = [](std::size_t k, DecodeErrorKind kind, std::string_view detail, std::uint64_t value = 0) {
    return [=](const Elems& e) { return DecodeError{kind, elem_pos(e, k, 2), value, detail}; };
  };
  // For errors whose position does not depend on element lengths.
  auto fixed = [](DecodeError d) { return [=](const Elems&) { return d; }; };
  // A missing field is reported at the record's start, with the missing index as value. With 20
  // elements the report is owner_id (21), not index 20. A wrong-length UUID carries no position
  // (npos).
  const Case cases[] = {
      {"20 elements: owner_id missing", [](Elems& e) { e.resize(20); },
       fixed({DecodeErrorKind::MissingField, 2, 21, "Vm::owner_id"})},
      {"21 elements: owner_id missing", [](Elems& e) { e.resize(21); },
       fixed({DecodeErrorKind::MissingField, 2, 21, "Vm::owner_id"})},
      {"empty record: first missing is id", [](Elems& e) { e.clear(); },
       fixed({DecodeErrorKind::MissingField, 2, 0, "Vm::id"})},
      {"required text as null", [](Elems& e) { e[1] = "f6"; }, at(1, DecodeErrorKind::WrongType, "text string")},
      {"required text as undefined", [](Elems& e) { e[2] = "f7"; }, at(2, DecodeErrorKind::WrongType, "text string")},
      {"optional text as undefined", [](Elems& e) { e[5] = "f7"; }, at(5, DecodeErrorKind::WrongType, "text string")},
      {"text that is not UTF-8", [](Elems& e) { e[4] = "62 c328"; }, at(4, DecodeErrorKind::InvalidUtf8, {})},
      {"id of 15 bytes", [](Elems& e) { e[0] = "4f 00112233445566778899aabbccddee"; },
       fixed({DecodeErrorKind::Message, DecodeError::npos, 0, "UUID must be 16 bytes"})},
      {"fork parent of 12 bytes", [](Elems& e) { e[11] = "4c 00112233445566778899aabb"; },
       fixed({DecodeErrorKind::Message, DecodeError::npos, 0, "UUID must be 16 bytes"})},
      {"id tagged 37", [](Elems& e) { e[0] = "d8 25 " + ID; }, at(0, DecodeErrorKind::WrongType, "byte string")},
      {"memory_mib of 2^32", [](Elems& e) { e[7] = "1b 0000000100000000"; }, at(7, DecodeErrorKind::Overflow, "u32")},
      {"memory_mib negative", [](Elems& e) { e[7] = "20"; }, at(7, DecodeErrorKind::WrongType, "unsigned integer")},
      {"ephemeral as 1", [](Elems& e) { e[9] = "01"; }, at(9, DecodeErrorKind::WrongType, "boolean")},
      {"status 13", [](Elems& e) { e[3] = "0d"; }, at(3, DecodeErrorKind::UnknownVariant, {}, 13)},
      {"status as text", [](Elems& e) { e[3] = txt("running"); }, at(3, DecodeErrorKind::WrongType, "unsigned integer")},
      {"started_at as float", [](Elems& e) { e[14] = "f9 3c00"; }, at(14, DecodeErrorKind::WrongType, "integer")},
      {"region of 3 elements", [](Elems& e) { e[19] = arr({ID, txt("eu"), txt("Europe")}); },
       at(19, DecodeErrorKind::MissingField, "Region::status", 3)},
      {"region as a map", [](Elems& e) { e[19] = "a0"; }, at(19, DecodeErrorKind::WrongType, "array")},
  };
  // Each case starts again from an unchanged vm_elems.
  for (const auto& c : cases) {
    Elems e = vm_elems();
    c.change(e);
    // Region failures report value 3, the missing index inside Region, at the offset of element
    // 19.
    auto r = dec<vm::ListResponse>("81 81 " + arr(e));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.expected(e)) << c.name << ": " << rpc_wire::to_string(r.error());
  }
}

// Every proper prefix of a valid message, including the empty one (n == 0), must fail with
// UnexpectedEnd rather than another kind or a success.
TEST(VmDecode, EveryTruncationIsReported) {
  const auto full = unhex("81 81 " + arr(vm_elems()));
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto r = rpc_wire::decode<vm::ListResponse>(std::span(full.data(), n));
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error().kind, DecodeErrorKind::UnexpectedEnd) << n;
  }
}

TEST(GetResponseDecode, UnknownStatusMakesTheVmAbsent) {
  Elems e = vm_elems();
  // Status 13 is unknown. In a GetResponse it yields an absent VM instead of an error.
  e[3] = "0d";
  struct Case {
    const char* name;
    std::string hex;
  };
  // Null, a missing element and an empty indefinite array all leave the VM absent, as does the
  // unknown status in each array form.
  const Case absent[] = {
      {"null", "81 f6"},
      {"missing", "80"},
      {"missing, indefinite", "9f ff"},
      {"status 13", "81 " + arr(e)},
      {"status 13, indefinite record", "81 " + indef(e)},
      {"status 13, then a later element", "82 " + arr(e) + " 01"},
      {"status 200 in a wide head", "81 " + [&] { Elems w = e; w[3] = "19 00c8"; return arr(w); }()},
  };
  for (const auto& c : absent) {
    auto r = dec<vm::GetResponse>(c.hex);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << rpc_wire::to_string(r.error());
    EXPECT_FALSE(r->vm.has_value()) << c.name;
  }

  // Only an unknown code makes it absent: other faults, even after the
  // unknown code, still fail.
  Elems broken = e;
  // The head declares two elements, but one element is followed by a break byte; that is malformed
  // even though the status was already unknown.
  broken[19] = "82 01 ff";
  auto r = dec<vm::GetResponse>("81 " + arr(broken));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DecodeErrorKind::Malformed);
  // Undefined (f7) in place of the VM is a type error, unlike null.
  EXPECT_EQ(dec<vm::GetResponse>("81 f7").error().kind, DecodeErrorKind::WrongType);
  Elems bad_region = vm_elems();
  bad_region[19] = arr({ID, txt("eu")});
  // With a known status a short region still fails, naming the first missing Region field, index
  // 2.
  EXPECT_EQ(dec<vm::GetResponse>("81 " + arr(bad_region)).error().detail, "Region::display_name");

  // A known status still gives a present VM equal to the expected one.
  auto present = dec<vm::GetResponse>("81 " + arr(vm_elems()));
  ASSERT_TRUE(present.has_value());
  EXPECT_TRUE(present->vm == expected_vm());
}

}  // namespace
