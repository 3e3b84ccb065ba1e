// SecretsHandle: the secrets of one VM, their calls and their method table.
#include "heap_type.hpp"
#include "identity.hpp"
#include "method_table.hpp"
#include "native_classes.hpp"
#include "records.hpp"

#include "vessa_sdk_py/json/observability.hpp"

#include <string>

namespace vessa_sdk_py {
namespace {

using vessa_base::Uuid;

// Moves the key and value into the client call. Like every function here, its leading parameters
// are the client and the VM id, followed by the Python arguments that its Method entry lists.
Op set(const Shared& shared, Uuid id, std::string key, std::string value) {
  return action(shared.client->set_vm_secret(id, std::move(key), std::move(value)));
}

Op delete_secret(const Shared& shared, Uuid id, std::string key) {
  return action(shared.client->delete_vm_secret(id, std::move(key)));
}

// Makes the same list_vm_secrets call as list below, but renders the answer as JSON text with
// json::secrets instead of building Secret records.
Op list_json(const Shared& shared, Uuid id) { return rendered(shared.client->list_vm_secrets(id), json::secrets); }

// Builds a Python list of Secret records from the decoded answer through records::secrets.
Op list(const Shared& shared, Uuid id) { return built(shared.client->list_vm_secrets(id), records::secrets); }

using method_table::Method;

// Each Method lists, after the function, the Python argument kinds that .params names in the same
// order. .span matches the client call the function makes, and list_json and list share
// list_vm_secrets.
constexpr auto kMethods = method_table::table<HandleObject>(
    "SecretsHandle",
    Method<set, args::Text, args::Text>{
        .name = "set",
        .params = {"key", "value"},
        .span = "set_vm_secret",
        .doc = "Store a secret of the VM, creating or replacing it.\n\n"
               "Args:\n"
               "    key: the secret's name, a str.\n"
               "    value: its value, a str; it is never sent back.\n\n"
               "Returns:\n"
               "    None.\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<delete_secret, args::Text>{
        .name = "delete",
        .params = {"key"},
        .span = "delete_vm_secret",
        .doc = "Remove a secret of the VM.\n\n"
               "Args:\n"
               "    key: the secret's name, a str.\n\n"
               "Returns:\n"
               "    None, also when there was no such secret.\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<list_json>{
        .name = "list_json",
        .span = "list_vm_secrets",
        .doc = "List the VM's secrets, without their values.\n\n"
               "Returns:\n"
               "    str: a JSON array of secret documents (SecretDocument).\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<list, args::Timeout>{
        .name = "list",
        .params = {"timeout"},
        .span = "list_vm_secrets",
        .doc = "List the VM's secrets, without their values: list_json as objects.\n\n"
               "Args:\n"
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    list[Secret]: the secrets.\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"});

}  // namespace

PyTypeObject* make_secrets_handle_type() {
  // Static, so the slot array outlives this call. no_constructor in the new slot matches the doc:
  // handles come from Branch.secrets(), not from calling the class.
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle)},
      {Py_tp_methods, method_table::defs<kMethods>()},
      {Py_tp_repr, reinterpret_cast<void*>(vm_handle_repr)},
      {Py_tp_doc, const_cast<char*>("The secrets of one VM, from Branch.secrets().\n")},
      {0, nullptr},
  };
  return make_type("SecretsHandle", sizeof(HandleObject), slots);
}

}  // namespace vessa_sdk_py
