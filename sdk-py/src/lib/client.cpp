#include "args.hpp"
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
    {"base_url", client_base_url, METH_NOARGS, "base_url($self)\n--\n\n"},
    {"get", fastcall<client_get>(),
     METH_FASTCALL | METH_KEYWORDS, "get($self, id)\n--\n\n"},
    {"create", fastcall<client_create>(),
     METH_FASTCALL | METH_KEYWORDS,
     "create($self, image, region, name=None, ipv4=None, wait_until_ready=True, "
     "disable_golden=False)\n--\n\n"},
    {"branches_json", client_branches_json, METH_NOARGS, "branches_json($self)\n--\n\n"},
    {"regions_json", client_regions_json, METH_NOARGS, "regions_json($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* make_client_type() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(client_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_client)},
      {Py_tp_methods, client_methods},
      {Py_tp_doc, const_cast<char*>("Client(token=None, base_url=None)\n--\n\n")},
      {0, nullptr},
  };
  return make_type("Client", sizeof(ClientObject), slots);
}

}  // namespace vessa_sdk_py
