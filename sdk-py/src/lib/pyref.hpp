#pragma once
#include "interpreter_exit.hpp"
#include "python.hpp"

#include <utility>

namespace vessa_sdk_py {

// Owns one strong reference. A destructor run by the unwinding of a thread
// the exiting interpreter ends leaves the reference alone: that thread does
// not hold the lock.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(PyObject* owned) : obj_(owned) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~PyRef() {
    if (obj_ && interpreter_exit::may_release()) Py_DECREF(obj_);
  }

  PyObject* get() const { return obj_; }
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  PyObject* obj_ = nullptr;
};

}  // namespace vessa_sdk_py
