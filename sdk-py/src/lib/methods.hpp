#pragma once
// What each Python method does once its arguments are converted. Each
// returns a new reference, or nullptr with a Python error set.
#include "objects.hpp"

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
PyObject* get_branch(const Shared& shared, const std::string& id);
PyObject* create_branch(const Shared& shared, CreateArgs args);
PyObject* branches_json(const Shared& shared);
PyObject* regions_json(const Shared& shared);

PyObject* id_text(const vessa_base::Uuid& id);
PyObject* vm_get_json(const HandleObject& branch);
PyObject* vm_delete(const HandleObject& branch);
PyObject* vm_pause_json(const HandleObject& branch);
PyObject* vm_commit_json(const HandleObject& branch);
PyObject* vm_exec_json(const HandleObject& branch, std::vector<std::string> command,
                       std::optional<std::string> working_dir);
PyObject* vm_log_json(const HandleObject& branch);
PyObject* vm_logs_json(const HandleObject& branch, std::uint32_t limit, std::optional<std::int64_t> since,
                       std::optional<std::string> stream);

PyObject* fs_read(const HandleObject& fs, std::string path);
PyObject* fs_write(const HandleObject& fs, std::string path, std::string text,
                   std::optional<std::uint32_t> mode);
PyObject* fs_list(const HandleObject& fs, std::string path);

PyObject* secret_set(const HandleObject& secrets, std::string key, std::string value);
PyObject* secret_delete(const HandleObject& secrets, std::string key);
PyObject* secret_list(const HandleObject& secrets);

}  // namespace vessa_sdk_py
