/*
 * Answers two questions about an RPC method name: which words to show a person, and whether the
 * method only reads. Both go through find, which looks the name up in one constexpr table. A
 * compile-time index of where each name length begins means a lookup compares only names of the
 * same length. An unknown name gives nullptr, which the public functions turn into "RPC request"
 * and false.
 */
#include "vessa_rpc_types/ops.hpp"

#include <array>
#include <cstddef>

namespace vessa_rpc_types::ops {

namespace {

// method is the exact wire name; activity views a string literal, so the returned view stays valid
// for the whole run.
struct Entry {
  std::string_view method;
  std::string_view activity;
  // Reads only: a copy of the request, replayed by anyone who saw it, has
  // no effect. Only these may travel as TLS early data.
  bool changes_nothing;
};

// Every method the service knows, sorted by name length so that a lookup
// only compares names of the right length.
constexpr std::array<Entry, 65> table = {{
    {"me", "me", true},
    {"get_vm", "get VM", true},
    {"console", "console", false},
    {"exec_vm", "exec VM", false},
    {"fork_vm", "fork VM", false},
    {"stop_vm", "stop VM", false},
    {"vm_logs", "VM logs", true},
    {"list_vms", "list vms", true},
    {"merge_vm", "merge VM", false},
    {"start_vm", "start VM", false},
    {"create_vm", "create VM", false},
    {"delete_vm", "delete VM", false},
    {"get_volume", "get volume", true},
    {"migrate_vm", "migrate VM", false},
    {"restart_vm", "restart VM", false},
    {"set_vm_env", "set VM ENV", false},
    {"vm_fs_list", "VM FS list", true},
    {"vm_fs_read", "VM FS read", true},
    {"vm_metrics", "VM metrics", true},
    {"add_ssh_key", "add SSH key", false},
    {"create_user", "create user", false},
    {"fork_volume", "fork volume", false},
    {"get_preview", "get preview", true},
    {"snapshot_vm", "snapshot VM", false},
    {"vm_fs_write", "VM FS write", false},
    {"list_regions", "list regions", true},
    {"list_volumes", "list volumes", true},
    {"port_forward", "port forward", false},
    {"stop_preview", "stop preview", false},
    {"usage_events", "usage events", true},
    {"create_volume", "create volume", false},
    {"delete_vm_env", "delete VM ENV", false},
    {"delete_volume", "delete volume", false},
    {"list_previews", "list previews", true},
    {"list_ssh_keys", "list SSH keys", true},
    {"preview_merge", "preview merge", false},
    {"set_vm_secret", "set VM secret", false},
    {"billing_status", "billing status", true},
    {"create_preview", "create preview", false},
    {"delete_ssh_key", "delete SSH key", false},
    {"get_vm_by_name", "get VM by name", true},
    {"vm_attach_info", "VM attach info", false},
    {"list_api_tokens", "list API tokens", true},
    {"list_vm_secrets", "list VM secrets", true},
    {"promote_preview", "promote preview", false},
    {"update_username", "update username", false},
    {"cancel_migration", "cancel migration", false},
    {"create_api_token", "create API token", false},
    {"delete_vm_secret", "delete VM secret", false},
    {"get_vm_migration", "get VM migration", true},
    {"list_vm_env_vars", "list VM ENV vars", true},
    {"resource_pricing", "resource pricing", true},
    {"revoke_api_token", "revoke API token", false},
    {"update_api_token", "update API token", false},
    {"list_vm_snapshots", "list VM snapshots", true},
    {"cancel_subscription", "cancel subscription", false},
    {"get_vm_startup_info", "get VM startup info", true},
    {"restore_to_snapshot", "restore to snapshot", false},
    {"subscribe_vm_status", "subscribe VM status", false},
    {"update_display_name", "update display name", false},
    {"list_volume_snapshots", "list volume snapshots", true},
    {"create_volume_snapshot", "create volume snapshot", false},
    {"subscribe_usage_stream", "subscribe usage stream", false},
    {"create_checkout_session", "create checkout session", false},
    {"subscribe_billing_alerts", "subscribe billing alerts", false},
}};

// The last entry has the longest name, 24 bytes for "subscribe_billing_alerts", which holds only
// while the table stays sorted by length.
constexpr std::size_t max_len = table.back().method.size();

// first[n] .. first[n + 1]: the entries whose name is n bytes long.
constexpr auto first = [] {
  // Sized so that first[max_len + 1] exists and closes the range of the longest names.
  std::array<std::size_t, max_len + 2> at{};
  std::size_t i = 0;
  // at[len] counts the entries shorter than len. Only "me" is shorter than 3, so at[2] is 0 and
  // at[3] is 1, giving range [0, 1) for two-byte names. An entry placed out of length order could
  // fall outside its range and never be found.
  for (std::size_t len = 0; len <= max_len + 1; ++len) {
    while (i < table.size() && table[i].method.size() < len) ++i;
    at[len] = i;
  }
  return at;
}();

const Entry* find(std::string_view method) noexcept {
  // Longer names cannot match, and returning early keeps first[method.size() + 1] within its 26
  // slots.
  if (method.size() > max_len) return nullptr;
  // An empty name, or a length no entry has, gives an empty range: length 1 runs from first[1] to
  // first[2], both 0.
  for (std::size_t i = first[method.size()]; i < first[method.size() + 1]; ++i) {
    // Exact byte comparison, so a change of case or a surrounding space makes a name unknown.
    if (table[i].method == method) return &table[i];
  }
  return nullptr;
}

}  // namespace

std::string_view activity_name(std::string_view method) noexcept {
  const Entry* e = find(method);
  return e != nullptr ? e->activity : "RPC request";
}

bool changes_nothing(std::string_view method) noexcept {
  const Entry* e = find(method);
  // An unknown name counts as changing something, so it never gets the read-only treatment.
  return e != nullptr && e->changes_nothing;
}

}  // namespace vessa_rpc_types::ops
