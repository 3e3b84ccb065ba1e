#pragma once
// Where a call may run: only in the process that built its Client, and only
// the interpreter's main thread runs signal handlers while a call waits.
// Both run with the interpreter lock held.
#include "python.hpp"
#include "shared.hpp"

namespace vessa_sdk_py {

// False, with RuntimeError set, when `shared` was made before a fork; with
// ClientClosedError set when its Client was closed.
bool usable_here(const Shared& shared);

// Whether `shared` belongs to a parent process; its native parts are then
// left alone (their threads and locks do not exist here).
bool inherited_from_parent(const Shared& shared);

// Whether the calling thread is the interpreter's main thread.
bool on_main_thread();

}  // namespace vessa_sdk_py
