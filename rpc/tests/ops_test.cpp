/*
 * Tests the two lookups in ops. activity_name must map each listed method name to its readable
 * activity, and return "RPC request" for anything not matched byte for byte: case changes, extra
 * spaces, prefixes and extensions, an over-long name, or an embedded NUL. changes_nothing must
 * hold only for read methods, and be false for writes and for empty or unknown names.
 */
#include "vessa_rpc_types/ops.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vessa_rpc_types::ops::activity_name;

TEST(ActivityName, TableEntries) {
  const std::pair<const char*, const char*> cases[] = {
      {"create_vm", "create VM"},
      {"get_vm", "get VM"},
      {"stop_vm", "stop VM"},
      {"vm_logs", "VM logs"},
      {"vm_fs_write", "VM FS write"},
      {"list_vm_snapshots", "list VM snapshots"},
      {"list_vm_env_vars", "list VM ENV vars"},
      {"add_ssh_key", "add SSH key"},
      {"list_api_tokens", "list API tokens"},
      {"list_vms", "list vms"},
      {"me", "me"},
      {"console", "console"},
      {"subscribe_billing_alerts", "subscribe billing alerts"},
      {"create_checkout_session", "create checkout session"},
      {"list_regions", "list regions"},
  };
  // The method name is streamed into the failure message, so a failing entry shows which row
  // broke.
  for (const auto& [method, activity] : cases) EXPECT_EQ(activity_name(method), activity) << method;
}

TEST(ActivityName, ExactMatchOnly) {
  // Each name here is one character, one case change or one word away from a table entry; all must
  // fall through to the fallback.
  for (const char* method : {"", "Get_vm", "GET_VM", "get_vm ", " get_vm", "get_vmx", "get_v", "poll_vm_ready",
                             "list_vm", "m", "subscribe_billing_alertsx"}) {
    EXPECT_EQ(activity_name(method), "RPC request") << '"' << method << '"';
  }
  // A name longer than any in the table.
  EXPECT_EQ(activity_name(std::string(300, 'a')), "RPC request");
  // Embedded NUL does not end the comparison early.
  EXPECT_EQ(activity_name(std::string_view("me\0", 3)), "RPC request");
}

// Unknown or misspelled names are expected to count as changing something, never as reads.
TEST(ChangesNothing, ReadsOnlyAndNothingUnknown) {
  using vessa_rpc_types::ops::changes_nothing;
  for (const char* method : {"get_vm", "list_vms", "vm_logs", "vm_fs_read", "vm_fs_list", "list_vm_secrets",
                             "list_regions", "list_vm_snapshots"}) {
    EXPECT_TRUE(changes_nothing(method)) << method;
  }
  for (const char* method : {"create_vm", "delete_vm", "stop_vm", "snapshot_vm", "exec_vm", "vm_fs_write",
                             "set_vm_secret", "delete_vm_secret", "console", "", "get_vmx", "Get_vm"}) {
    EXPECT_FALSE(changes_nothing(method)) << method;
  }
}

}  // namespace
