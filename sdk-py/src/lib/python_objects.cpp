/*
 * One PythonObjects per module copy, constant-initialised so every member starts null.
 */
#include "python_objects.hpp"

namespace vessa_sdk_py {
namespace {
constinit PythonObjects g_objects;
}  // namespace

PythonObjects& python_objects() { return g_objects; }

}  // namespace vessa_sdk_py
