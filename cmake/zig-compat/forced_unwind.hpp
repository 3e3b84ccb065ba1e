#pragma once
// Forced into every C++ file of the cross-built wheels (cmake/ZigToolchain.cmake).
//
// libstdc++ unwinds a cancelled thread with abi::__forced_unwind, which a
// catch (...) must rethrow; code that catches everything names it. libc++abi
// has no such type: its forced unwinding runs cleanups only and never enters
// a catch clause. An empty type of that name, never thrown, keeps those
// catch clauses compiling with the meaning they have there.
#include <cxxabi.h>
#if defined(_LIBCPPABI_VERSION) || defined(_LIBCPP_VERSION)
namespace __cxxabiv1 {
class __forced_unwind {};
}  // namespace __cxxabiv1
#endif
