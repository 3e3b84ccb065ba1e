#include "args.hpp"
#include "call_limit.hpp"
#include "error.hpp"
#include "methods.hpp"
#include "objects.hpp"

#include <vector>

namespace vessa_sdk_py {
namespace {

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

PyObject* client_base_url(PyObject* self, PyObject*) {
  return error::guard([&] { return base_url(native<ClientObject>(self).shared); });
}

PyObject* client_get(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::Text>("Client.get()", {"id"}, a, n, kw);
    if (!parsed) return nullptr;
    return get_branch(native<ClientObject>(self).shared, std::get<0>(*parsed));
  });
}

PyObject* client_create(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::Text, args::Text, args::OptText, args::OptFlag, args::Flag<true>,
                              args::Flag<false>>(
        "Client.create()",
        {"image", "region", "name", "ipv4", "wait_until_ready", "disable_golden"}, a, n, kw);
    if (!parsed) return nullptr;
    auto& [image, region, name, ipv4, wait, disable_golden] = *parsed;
    const Shared& shared = native<ClientObject>(self).shared;
    return run(
        shared, "create",
        [&](const Shared& s) {
          return create_branch(s, CreateArgs{std::move(image), std::move(region), std::move(name), ipv4, wait,
                                             disable_golden});
        },
        tracing::Rpcs::Several);
  });
}

PyObject* client_with_options(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::Timeout>("Client.with_options()", {"timeout"}, a, n, kw);
    if (!parsed) return nullptr;
    return with_options(self, native<ClientObject>(self).shared, std::get<0>(*parsed));
  });
}

PyObject* client_branches_json(PyObject* self, PyObject*) {
  return error::guard([&] {
    const Shared& shared = native<ClientObject>(self).shared;
    return run(shared, "list_vms", branches_json);
  });
}

PyObject* client_regions_json(PyObject* self, PyObject*) {
  return error::guard([&] {
    const Shared& shared = native<ClientObject>(self).shared;
    return run(shared, "list_regions", regions_json);
  });
}

PyMethodDef client_methods[] = {
    {"base_url", client_base_url, METH_NOARGS,
     "base_url($self)\n--\n\n"
     "The server URL this client sends its calls to; sends nothing.\n\n"
     "Returns:\n"
     "    str: the URL chosen from the argument, the environment and the\n"
     "    configuration files.\n"},
    {"get", fastcall<client_get>(), METH_FASTCALL | METH_KEYWORDS,
     "get($self, id)\n--\n\n"
     "A Branch for the VM with this id; sends nothing.\n\n"
     "Args:\n"
     "    id: the VM's id, a str: 32 hexadecimal digits, hyphenated, braced or\n"
     "        behind \"urn:uuid:\", in any case.\n\n"
     "Returns:\n"
     "    Branch: whose id is the lower-case hyphenated form. A VM that does\n"
     "    not exist fails on the Branch's first call.\n\n"
     "Raises:\n"
     "    ValueError: id is not a UUID.\n"
     "    TypeError: id is not a str.\n"},
    {"create", fastcall<client_create>(), METH_FASTCALL | METH_KEYWORDS,
     "create($self, image, region, name=None, ipv4=None, wait_until_ready=True, "
     "disable_golden=False)\n--\n\n"
     "Create a VM and, by default, wait until it runs.\n\n"
     "Args:\n"
     "    image: the image to boot, a str.\n"
     "    region: the region's slug, a str.\n"
     "    name: a name for the VM, or None.\n"
     "    ipv4: whether the VM gets an IPv4 address; None leaves it to the\n"
     "        service.\n"
     "    wait_until_ready: when True, poll the VM once a second, for up to\n"
     "        600 s, until it runs.\n"
     "    disable_golden: passed to the service unchanged.\n\n"
     "Returns:\n"
     "    Branch: the new VM.\n\n"
     "Raises:\n"
     "    VmStartError: the VM failed to start or was not running in time;\n"
     "        it is not deleted.\n"
     "    VessaError: the call failed (the subclass says why).\n"
     "    TypeError: an argument has the wrong type (flags take bool only).\n"},
    {"with_options", fastcall<client_with_options>(), METH_FASTCALL | METH_KEYWORDS,
     "with_options($self, timeout=...)\n--\n\n"
     "A Client that shares this one's connections and threads, with other\n"
     "settings; sends nothing.\n\n"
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
    {"branches_json", client_branches_json, METH_NOARGS,
     "branches_json($self)\n--\n\n"
     "List the account's VMs.\n\n"
     "Returns:\n"
     "    str: a JSON array of branch documents (BranchDocument).\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"regions_json", client_regions_json, METH_NOARGS,
     "regions_json($self)\n--\n\n"
     "List the regions a VM can be created in.\n\n"
     "Returns:\n"
     "    str: a JSON array of region documents (RegionDocument).\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* make_client_type() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(client_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_client)},
      {Py_tp_methods, client_methods},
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
  return make_type("Client", sizeof(ClientObject), slots);
}

}  // namespace vessa_sdk_py
