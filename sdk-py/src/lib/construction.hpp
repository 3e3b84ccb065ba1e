#pragma once
// How a Client is made: its settings resolved, its runtime started.
#include "python.hpp"

#include <optional>
#include <string>

namespace vessa_sdk_py {

// Client(token, base_url) of class `type`: a new reference, or nullptr with
// the construction error set. Runs with the interpreter lock held.
PyObject* construct_client(PyTypeObject* type, std::optional<std::string> token,
                           std::optional<std::string> base_url);

}  // namespace vessa_sdk_py
