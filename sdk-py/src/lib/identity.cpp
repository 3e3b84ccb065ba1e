/*
 * Supplies the repr, equality and hash slots of the client and handle classes, plus VM id text.
 * Each repr is "<TypeName field=value>", with the value quoted as repr quotes a str. Handle
 * identity is the pair of native client pointer and VM id. Equality compares that pair and the
 * hash mixes exactly the same bytes, so equal handles hash equally.
 */
#include "identity.hpp"

#include "native_classes.hpp"

#include "pyref.hpp"

#include "vessa_sdk/client.hpp"
#include "vessa_sdk/server_url.hpp"

#include <cstdint>
#include <string>

namespace vessa_sdk_py {
namespace {

PyRef type_name(PyObject* self) {
  return PyRef{PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "__name__")};
}

PyRef text(const std::string& value) {
  return PyRef{PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()))};
}

// "<Name field='value'>", the value quoted as repr() quotes a str.
PyObject* tagged(PyObject* self, const char* field, const std::string& value) {
  PyRef name = type_name(self);
  PyRef shown = text(value);
  if (!name || !shown) return nullptr;
  // %U inserts the type's name, %s the C field name and %R the repr of the value, giving text such
  // as <Branch id='...'>.
  return PyUnicode_FromFormat("<%U %s=%R>", name.get(), field, shown.get());
}

}  // namespace

PyObject* client_repr(PyObject* self) {
  // Credentials in the URL stay out of logs and tracebacks; the token is never shown.
  const std::string_view server = native<ClientObject>(self).shared.client->server();
  // hide_userinfo removes any credentials embedded in the server URL before it is shown.
  return tagged(self, "base_url", vessa_sdk::hide_userinfo(std::string(server), server));
}

PyObject* branch_repr(PyObject* self) {
  return tagged(self, "id", vessa_base::to_string(native<HandleObject>(self).id));
}

PyObject* vm_handle_repr(PyObject* self) {
  return tagged(self, "vm", vessa_base::to_string(native<HandleObject>(self).id));
}

PyObject* handle_richcompare(PyObject* self, PyObject* other, int op) {
  // Ordering operators, and comparisons with other types, return NotImplemented, so Python applies
  // its own fallback for them.
  if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
  const HandleObject& a = native<HandleObject>(self);
  const HandleObject& b = native<HandleObject>(other);
  // Clients are compared by pointer. Handles from two separately constructed Clients differ even
  // with the same URL and token. A with_options copy made without a timeout shares the client, so
  // its handles compare equal.
  const bool equal = a.shared.client == b.shared.client && a.id == b.id;
  return PyBool_FromLong(equal == (op == Py_EQ));
}

Py_hash_t handle_hash(PyObject* self) {
  const HandleObject& h = native<HandleObject>(self);
  // FNV-1a over the client's address and the id: equal handles hash equally.
  std::uint64_t hash = 14695981039346656037ULL;
  auto mix = [&](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
  };
  const void* client = h.shared.client.get();
  // Mixes the pointer value's own bytes, matching equality's pointer comparison.
  mix(&client, sizeof client);
  mix(h.id.bytes.data(), h.id.bytes.size());
  auto result = static_cast<Py_hash_t>(hash);
  return result == -1 ? -2 : result;  // -1 means "error" to the interpreter
}

PyObject* id_text(const vessa_base::Uuid& id) {
  const std::string text = vessa_base::to_string(id);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

}  // namespace vessa_sdk_py
