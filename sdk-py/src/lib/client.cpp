// Client: its construction from Python, its calls and their method table.
#include "args.hpp"
#include "construction.hpp"
#include "error.hpp"
#include "heap_type.hpp"
#include "identity.hpp"
#include "method_table.hpp"
#include "native_classes.hpp"
#include "process.hpp"
#include "records.hpp"

#include "vessa_runtime/runtime.hpp"
#include "vessa_sdk_py/json/branch.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vessa_sdk_py {
namespace {

using vessa_rpc_types::types::vm::CreateRequest;
using vessa_sdk::VessaClient;

// Collects the positional tuple into a vector of borrowed pointers, because args::parse takes an
// array and a count. It then parses token and base_url, each an optional str, by position or
// keyword. A failed parse returns null with its error; otherwise construct_client receives both.
// The body runs inside error::guard.
PyObject* client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return error::guard([&]() -> PyObject* {
    std::vector<PyObject*> positional;
    Py_ssize_t n = PyTuple_Size(args);
    for (Py_ssize_t i = 0; i < n; ++i) positional.push_back(PyTuple_GetItem(args, i));
    auto parsed = args::parse<args::OptText, args::OptText>(
        "Client.__new__()", {"token", "base_url"}, positional.data(), n, nullptr, kwargs);
    if (!parsed) return nullptr;
    auto& [token, base_url] = *parsed;
    return construct_client(type, std::move(token), std::move(base_url));
  });
}

// Reads the client's configured server text; no request is sent.
PyObject* base_url(const Shared& shared) {
  std::string_view server = shared.client->server();
  return PyUnicode_FromStringAndSize(server.data(), static_cast<Py_ssize_t>(server.size()));
}

PyObject* get(const Shared& shared, const std::string& id) {
  // Only the text is checked here: an invalid UUID becomes the error from error::invalid_uuid, and
  // a valid one makes a Branch handle sharing this client without contacting the service.
  auto parsed = vessa_base::parse_uuid(id);
  if (!parsed) return error::invalid_uuid(id, parsed.error().reason);
  return new_handle(types().branch, shared, *parsed);
}

// create_vm, then, when asked, the readiness wait: one call.
Op create_and_wait(std::shared_ptr<VessaClient> client, CreateRequest request) {
  // Read before the request is moved into create_vm, so the choice does not depend on a moved-from
  // object.
  bool wait = request.wait_until_ready;
  auto vm = co_await client->create_vm(std::move(request));
  // Polling runs only after a successful creation, with no limits passed. A failed poll replaces
  // vm with its error, and nothing here deletes the VM.
  if (vm && wait) vm = co_await client->poll_vm_ready(vm->id);
  // Either failure, from creation or from polling, is returned as the Outcome's error.
  if (!vm) co_return Outcome{std::move(vm).error()};
  // Only the id is kept; the VM record itself is not passed on.
  co_return Outcome{NewBranch{vm->id}};
}

Op create(const Shared& shared, std::string image, std::string region, std::optional<std::string> name,
          std::optional<bool> ipv4, bool wait_until_ready, bool disable_golden) {
  // Each argument maps unchanged to one request field; ipv4 stays optional, so an empty value
  // passes straight through.
  CreateRequest request;
  request.image = std::move(image);
  request.region = std::move(region);
  request.name = std::move(name);
  request.ipv4 = ipv4;
  request.wait_until_ready = wait_until_ready;
  request.disable_golden = disable_golden;
  // The coroutine takes its own copy of the client pointer, which keeps the client alive while it
  // is suspended.
  return create_and_wait(shared.client, std::move(request));
}

// A Client sharing this one's runtime and connections, held to `timeout`
// when given (each module's own Client class).
PyObject* with_options(const Shared& shared, CallLimit timeout) {
  // An empty CallLimit means the keyword was absent or given as ..., so the new Client shares
  // exactly this Shared, runtime and client view alike.
  if (!timeout) return new_client(types().client, shared);
  // Otherwise the runtime is shared and the client view is replaced by one held to the given
  // limit, which is an unlimited one for None.
  return new_client(types().client, Shared{shared.runtime, shared.client->with_timeout(*timeout)});
}

// Closing never waits (HttpClient::close, Runtime::retire), so it may come
// from any thread, from inside a call's logging handler too; a call running
// elsewhere ends with the failure of its exchange, and the runtime's threads
// end once no call runs. A Client inherited over fork is left alone: its
// connections and threads belong to the parent.
void close_shared(const Shared& shared) {
  if (inherited_from_parent(shared)) return;
  shared.client->close();
  shared.runtime->retire();
}

PyObject* close_client(const Shared& shared) {
  // Python's close() and __exit__ both go through close_shared, so both skip a client inherited
  // over fork.
  close_shared(shared);
  Py_RETURN_NONE;
}

PyObject* enter_block(PyObject* self, const Shared& shared) {
  // When usable_here rejects this Client, the with statement ends with null before its body runs.
  if (!usable_here(shared)) return nullptr;
  // The method must return an owned reference, so self is increfed before it is handed to the with
  // statement.
  Py_INCREF(self);
  return self;
}

// The three exception arguments are taken only to satisfy the protocol and are ignored.
PyObject* exit_block(const Shared& shared, PyObject*, PyObject*, PyObject*) {
  close_shared(shared);
  Py_RETURN_FALSE;  // the block's exception, if any, goes on
}

// The _json methods give the service's listing as JSON text; branches and regions below make the
// same calls but build record objects with records:: instead.
Op branches_json(const Shared& shared) { return rendered(shared.client->list_vms(), json::branches); }

Op regions_json(const Shared& shared) { return rendered(shared.client->list_regions(), json::regions); }

Op branches(const Shared& shared) { return built(shared.client->list_vms(), records::vm_infos); }

Op regions(const Shared& shared) { return built(shared.client->list_regions(), records::regions); }

using method_table::Method;

constexpr auto kMethods = method_table::table<ClientObject>(
    "Client",
    Method<base_url>{
        .name = "base_url",
        .doc = "The server URL this client sends its calls to; sends nothing.\n\n"
               "Returns:\n"
               "    str: the URL chosen from the argument, the environment and the\n"
               "    configuration files.\n"},
    Method<get, args::Text>{
        .name = "get",
        .params = {"id"},
        .doc = "A Branch for the VM with this id; sends nothing.\n\n"
               "Args:\n"
               "    id: the VM's id, a str: 32 hexadecimal digits, hyphenated, braced or\n"
               "        behind \"urn:uuid:\", in any case.\n\n"
               "Returns:\n"
               "    Branch: whose id is the lower-case hyphenated form. A VM that does\n"
               "    not exist fails on the Branch's first call.\n\n"
               "Raises:\n"
               "    ValueError: id is not a UUID.\n"
               "    TypeError: id is not a str.\n"},
    Method<create, args::Text, args::Text, args::OptText, args::OptFlag, args::Flag<true>, args::Flag<false>,
           args::Timeout>{
        .name = "create",
        .params = {"image", "region", "name", "ipv4", "wait_until_ready", "disable_golden", "timeout"},
        .span = "create",
        .rpcs = tracing::Rpcs::Several,
        .doc = "Create a VM and, by default, wait until it runs.\n\n"
               "Args:\n"
               "    image: the image to boot, a str.\n"
               "    region: the region's slug, a str.\n"
               "    name: a name for the VM, or None.\n"
               "    ipv4: whether the VM gets an IPv4 address; None leaves it to the\n"
               "        service.\n"
               "    wait_until_ready: when True, poll the VM once a second, for up to\n"
               "        600 s, until it runs.\n"
               "    disable_golden: passed to the service unchanged.\n"
               "    timeout: the limit, in seconds, on each request of this call (the\n"
               "        creation and each lookup), in place of the client's setting (see\n"
               "        with_options); None for no limit.\n\n"
               "Returns:\n"
               "    Branch: the new VM.\n\n"
               "Raises:\n"
               "    VmStartError: the VM failed to start or was not running in time;\n"
               "        it is not deleted.\n"
               "    VessaError: the call failed (the subclass says why).\n"
               "    TypeError: an argument has the wrong type (flags take bool only).\n"},
    Method<with_options, args::TimeoutSetting>{
        .name = "with_options",
        .params = {"timeout"},
        .doc = "A Client sharing this one's connections, with other settings; sends nothing.\n\n"
               "Args:\n"
               "    timeout: the limit, in seconds, on each call to the service, head and\n"
               "        body together, in place of the 30-s limit on the wait for the\n"
               "        response head; None for no limit; ... (the default) keeps this\n"
               "        client's setting.\n\n"
               "Returns:\n"
               "    Client: the new view; closing either closes both.\n\n"
               "Raises:\n"
               "    ValueError: timeout is not positive.\n"
               "    TypeError: timeout is not a number or None.\n"},
    Method<close_client>{
        .name = "close",
        .doc = "Close the client and its connections; closing again does nothing.\n\n"
               "The connections are closed at once (HTTP/3 CONNECTION_CLOSE), and every\n"
               "later call on it, on a Client made by\n"
               "with_options from it, or on a Branch or handle derived from them,\n"
               "raises ClientClosedError without sending anything. A call running\n"
               "on another thread fails. The client's threads end once no call runs.\n\n"
               "Returns:\n"
               "    None.\n"},
    Method<enter_block>{
        .name = "__enter__",
        .doc = "The client itself, for a with block that closes it at its end.\n"},
    Method<exit_block, args::Ignored, args::Ignored, args::Ignored>{
        .name = "__exit__",
        .params = {"exc_type", "exc_value", "traceback"},
        .doc = "Close the client (see close); the block's exception is not suppressed.\n"},
    Method<branches_json>{
        .name = "branches_json",
        .span = "list_vms",
        .doc = "List the account's VMs.\n\n"
               "Returns:\n"
               "    str: a JSON array of branch documents (BranchDocument).\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<regions_json>{
        .name = "regions_json",
        .span = "list_regions",
        .doc = "List the regions a VM can be created in.\n\n"
               "Returns:\n"
               "    str: a JSON array of region documents (RegionDocument).\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<branches, args::Timeout>{
        .name = "branches",
        .params = {"timeout"},
        .span = "list_vms",
        .doc = "List the account's VMs: branches_json as objects.\n\n"
               "Args:\n"
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    list[VmInfo]: the VMs.\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<regions, args::Timeout>{
        .name = "regions",
        .params = {"timeout"},
        .span = "list_regions",
        .doc = "List the regions a VM can be created in: regions_json as objects.\n\n"
               "Args:\n"
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    list[Region]: the regions.\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"});

}  // namespace

// Builds the Client heap type from static slots: construction through client_new, deallocation,
// the method table's definitions, repr and the docstring, whose first line and -- separator give
// Python the constructor's signature.
PyTypeObject* make_client_type() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(client_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_client)},
      {Py_tp_methods, method_table::defs<kMethods>()},
      {Py_tp_repr, reinterpret_cast<void*>(client_repr)},
      {Py_tp_doc, const_cast<char*>(
                      "Client(token=None, base_url=None)\n--\n\n"
                      "A connection to the vessa service; sends nothing until a method needs to.\n\n"
                      "Args:\n"
                      "    token: the API token; None takes VESSA_TOKEN or the configuration\n"
                      "        files.\n"
                      "    base_url: the server URL; None takes VESSA_SERVER, the configuration\n"
                      "        files or the default.\n\n"
                      "Raises:\n"
                      "    ValueError: no token was found.\n"
                      "    TypeError: an argument is not a str.\n")},
      {0, nullptr},
  };
  // The instance size is that of ClientObject, the struct the table's methods are bound to.
  return make_type("Client", sizeof(ClientObject), slots);
}

}  // namespace vessa_sdk_py
