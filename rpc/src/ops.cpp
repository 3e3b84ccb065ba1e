#include "vessa_rpc_types/ops.hpp"

#include <array>
#include <cstddef>

namespace vessa_rpc_types::ops {

namespace {

struct Entry {
  std::string_view method;
  std::string_view activity;
};

// Every method the service knows, sorted by name length so that a lookup
// only compares names of the right length.
constexpr std::array<Entry, 65> table = {{
    {"me", "me"},
    {"get_vm", "get VM"},
    {"console", "console"},
    {"exec_vm", "exec VM"},
    {"fork_vm", "fork VM"},
    {"stop_vm", "stop VM"},
    {"vm_logs", "VM logs"},
    {"list_vms", "list vms"},
    {"merge_vm", "merge VM"},
    {"start_vm", "start VM"},
    {"create_vm", "create VM"},
    {"delete_vm", "delete VM"},
    {"get_volume", "get volume"},
    {"migrate_vm", "migrate VM"},
    {"restart_vm", "restart VM"},
    {"set_vm_env", "set VM ENV"},
    {"vm_fs_list", "VM FS list"},
    {"vm_fs_read", "VM FS read"},
    {"vm_metrics", "VM metrics"},
    {"add_ssh_key", "add SSH key"},
    {"create_user", "create user"},
    {"fork_volume", "fork volume"},
    {"get_preview", "get preview"},
    {"snapshot_vm", "snapshot VM"},
    {"vm_fs_write", "VM FS write"},
    {"list_regions", "list regions"},
    {"list_volumes", "list volumes"},
    {"port_forward", "port forward"},
    {"stop_preview", "stop preview"},
    {"usage_events", "usage events"},
    {"create_volume", "create volume"},
    {"delete_vm_env", "delete VM ENV"},
    {"delete_volume", "delete volume"},
    {"list_previews", "list previews"},
    {"list_ssh_keys", "list SSH keys"},
    {"preview_merge", "preview merge"},
    {"set_vm_secret", "set VM secret"},
    {"billing_status", "billing status"},
    {"create_preview", "create preview"},
    {"delete_ssh_key", "delete SSH key"},
    {"get_vm_by_name", "get VM by name"},
    {"vm_attach_info", "VM attach info"},
    {"list_api_tokens", "list API tokens"},
    {"list_vm_secrets", "list VM secrets"},
    {"promote_preview", "promote preview"},
    {"update_username", "update username"},
    {"cancel_migration", "cancel migration"},
    {"create_api_token", "create API token"},
    {"delete_vm_secret", "delete VM secret"},
    {"get_vm_migration", "get VM migration"},
    {"list_vm_env_vars", "list VM ENV vars"},
    {"resource_pricing", "resource pricing"},
    {"revoke_api_token", "revoke API token"},
    {"update_api_token", "update API token"},
    {"list_vm_snapshots", "list VM snapshots"},
    {"cancel_subscription", "cancel subscription"},
    {"get_vm_startup_info", "get VM startup info"},
    {"restore_to_snapshot", "restore to snapshot"},
    {"subscribe_vm_status", "subscribe VM status"},
    {"update_display_name", "update display name"},
    {"list_volume_snapshots", "list volume snapshots"},
    {"create_volume_snapshot", "create volume snapshot"},
    {"subscribe_usage_stream", "subscribe usage stream"},
    {"create_checkout_session", "create checkout session"},
    {"subscribe_billing_alerts", "subscribe billing alerts"},
}};

constexpr std::size_t max_len = table.back().method.size();

// first[n] .. first[n + 1]: the entries whose name is n bytes long.
constexpr auto first = [] {
  std::array<std::size_t, max_len + 2> at{};
  std::size_t i = 0;
  for (std::size_t len = 0; len <= max_len + 1; ++len) {
    while (i < table.size() && table[i].method.size() < len) ++i;
    at[len] = i;
  }
  return at;
}();

}  // namespace

std::string_view activity_name(std::string_view method) noexcept {
  if (method.size() > max_len) return "RPC request";
  for (std::size_t i = first[method.size()]; i < first[method.size() + 1]; ++i) {
    if (table[i].method == method) return table[i].activity;
  }
  return "RPC request";
}

}  // namespace vessa_rpc_types::ops
