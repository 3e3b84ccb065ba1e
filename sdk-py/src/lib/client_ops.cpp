/*
 * Implements the Client-level operations: building a client from resolved settings and a started
 * HTTP runtime, reporting its server URL, deriving a copy with a per-call timeout, turning a VM id
 * string into a Branch handle, and starting VM creation and listing calls. Each operation works
 * from the Shared pair of runtime and native client, and derived clients reuse the original
 * runtime. Synchronous functions return a new reference, or nullptr with a Python error set. The
 * Op functions return coroutines that render or build their result once the call completes.
 */
#include "error.hpp"
#include "log_sink.hpp"
#include "methods.hpp"

#include "vessa_config/resolve.hpp"
#include "vessa_http/runtime.hpp"
#include "vessa_sdk_py/json/branch.hpp"

namespace vessa_sdk_py {

using vessa_rpc_types::types::vm::CreateRequest;
using vessa_sdk::SdkResult;
using vessa_sdk::VessaClient;

// The steps run in this order for a reason. The log sink is installed before resolving, so
// configuration warnings are captured and then flushed. The token check comes before the runtime
// starts, so a missing token never starts one.
PyObject* construct_client(PyTypeObject* type, std::optional<std::string> token,
                           std::optional<std::string> base_url) {
  // Runs with the interpreter lock held throughout, as construction only
  // reads the environment and two small files.
  if (!log_sink::install()) return nullptr;
  auto resolved = vessa_config::resolve(token, base_url);
  log_sink::flush_own();  // configuration warnings
  if (!resolved.token) {
    PyErr_SetString(PyExc_ValueError,
                    "no token found \xE2\x80\x94 set VESSA_TOKEN, add token to /etc/vessa/config.toml or "
                    "~/.config/vessa/config.toml, or pass token=");
    return nullptr;
  }
  // The runtime is started before the client is created. If client creation fails, the started
  // runtime is dropped with its local.
  auto runtime = vessa_http::Runtime::start();
  if (!runtime) return error::runtime(runtime.error());
  auto client = VessaClient::create(std::move(resolved.server), std::move(*resolved.token));
  if (!client) return error::sdk(client.error());  // the runtime stops as it goes out of scope
  return new_client(type, Shared{std::move(*runtime), std::move(*client)});
}

PyObject* base_url(const Shared& shared) {
  std::string_view server = shared.client->server();
  return PyUnicode_FromStringAndSize(server.data(), static_cast<Py_ssize_t>(server.size()));
}

PyObject* with_options(PyObject* self, const Shared& shared, const CallLimit& timeout) {
  // With no timeout, the new Python object wraps the very same Shared, so both objects use one
  // native client. Otherwise the client's with_timeout copy is paired with the original runtime.
  if (!timeout) return new_client(Py_TYPE(self), shared);
  return new_client(Py_TYPE(self), Shared{shared.runtime, shared.client->with_timeout(*timeout)});
}

PyObject* get_branch(const Shared& shared, const std::string& id) {
  // Only the text is checked here, and no call is made. A well-formed id for a VM that does not
  // exist surfaces only when the handle is first used.
  auto parsed = vessa_base::parse_uuid(id);
  if (!parsed) return error::invalid_uuid(id, parsed.error().reason);
  return new_handle(types().branch, shared, *parsed);
}

namespace {
// create_vm, then, when asked, the readiness wait: one call.
Op create_and_wait(std::shared_ptr<VessaClient> client, CreateRequest request) {
  // The flag is read before the request is moved into create_vm, which would leave the request
  // unusable.
  bool wait = request.wait_until_ready;
  auto vm = co_await client->create_vm(std::move(request));
  // The poll runs only after a successful create, and its result replaces vm. A failure at either
  // step therefore ends in the error outcome, and the id reported is the polled VM's.
  if (vm && wait) vm = co_await client->poll_vm_ready(vm->id);
  if (!vm) co_return Outcome{std::move(vm).error()};
  co_return Outcome{NewBranch{vm->id}};
}
}  // namespace

// The shared_ptr is passed by value, so the coroutine frame keeps the client alive while it is
// suspended, even after `shared` is gone.
Op create_branch(const Shared& shared, CreateArgs args) {
  CreateRequest request;
  request.image = std::move(args.image);
  request.region = std::move(args.region);
  request.name = std::move(args.name);
  request.ipv4 = args.ipv4;
  request.wait_until_ready = args.wait_until_ready;
  request.disable_golden = args.disable_golden;
  return create_and_wait(shared.client, std::move(request));
}

// rendered pairs the pending list call with its JSON renderer, so Python receives a str.
Op branches_json(const Shared& shared) { return rendered(shared.client->list_vms(), json::branches); }

Op regions_json(const Shared& shared) { return rendered(shared.client->list_regions(), json::regions); }

}  // namespace vessa_sdk_py
