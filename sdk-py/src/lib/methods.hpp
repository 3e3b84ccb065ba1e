#pragma once
// What each Python method does once its arguments are converted. The plain
// ones return a new reference, or nullptr with a Python error set; those that
// call the service return the call, for `run` to carry out.
#include "objects.hpp"
#include "outcome.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vessa_sdk_py {

struct CreateArgs {
  std::string image;
  std::string region;
  std::optional<std::string> name;
  std::optional<bool> ipv4;
  bool wait_until_ready;
  bool disable_golden;
};

PyObject* construct_client(PyTypeObject* type, std::optional<std::string> token,
                           std::optional<std::string> base_url);
PyObject* base_url(const Shared& shared);
// A Client of `self`'s type sharing `shared`, held to `timeout` when given.
PyObject* with_options(PyObject* self, const Shared& shared, const CallLimit& timeout);
PyObject* get_branch(const Shared& shared, const std::string& id);
Op create_branch(const Shared& shared, CreateArgs args);
Op branches_json(const Shared& shared);
Op regions_json(const Shared& shared);

PyObject* id_text(const vessa_base::Uuid& id);

// The calls on one VM, `id`, of the Client of `shared`.
using vessa_base::Uuid;
Op vm_get_json(const Shared& shared, Uuid id);
// Looks at once, then every `interval`, until the VM runs, fails or `limit` passed.
Op vm_wait_until_ready(const Shared& shared, Uuid id, std::chrono::nanoseconds limit,
                       std::chrono::nanoseconds interval);
Op vm_delete(const Shared& shared, Uuid id);
Op vm_pause_json(const Shared& shared, Uuid id);
Op vm_commit_json(const Shared& shared, Uuid id);
Op vm_exec_json(const Shared& shared, Uuid id, std::vector<std::string> command,
                std::optional<std::string> working_dir);
Op vm_log_json(const Shared& shared, Uuid id);
Op vm_logs_json(const Shared& shared, Uuid id, std::uint32_t limit, std::optional<std::int64_t> since,
                std::optional<std::string> stream);

Op fs_read(const Shared& shared, Uuid id, std::string path);
Op fs_write(const Shared& shared, Uuid id, std::string path, std::string text, std::optional<std::uint32_t> mode);
Op fs_list(const Shared& shared, Uuid id, std::string path);

Op secret_set(const Shared& shared, Uuid id, std::string key, std::string value);
Op secret_delete(const Shared& shared, Uuid id, std::string key);
Op secret_list(const Shared& shared, Uuid id);

}  // namespace vessa_sdk_py
