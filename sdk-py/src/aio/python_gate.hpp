#pragma once
// Whether a thread that does not hold the interpreter lock may still take it.
//
// Calls complete on whatever thread the runtime runs them on, and handing a
// result over needs the lock. Once the interpreter has begun to exit, a
// thread asking for the lock is ended by CPython where it stands, and a
// runtime thread may be holding runtime state at that moment; so from the
// interpreter's exit hook on, no completion enters Python at all and its
// result is dropped.
namespace vessa_sdk_py::python_gate {

// True when the caller may take the lock; it must call leave() afterwards.
bool enter();
void leave();

// With the lock held, at interpreter exit: closes the gate and waits (with
// the lock released) for the threads already inside.
void close();

}  // namespace vessa_sdk_py::python_gate
