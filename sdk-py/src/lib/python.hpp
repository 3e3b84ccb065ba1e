#pragma once
// The module is built against the stable ABI of CPython 3.10 so that one
// wheel serves every later interpreter.
#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030a0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
