/*
 * Gives each thread an identity pointer: the caller set by the innermost live ActingFor, or else
 * the address of this thread's own tls_self; each scope restores the one before it.
 */
#include "vessa_runtime/acting_for.hpp"

namespace vessa_runtime {
namespace {
thread_local const char tls_self = 0;  // its address names the thread
thread_local const void* tls_acting_for = nullptr;
}  // namespace

const void* acting_for() noexcept { return tls_acting_for != nullptr ? tls_acting_for : &tls_self; }

ActingFor::ActingFor(const void* caller) noexcept : previous_(std::exchange(tls_acting_for, caller)) {}

ActingFor::~ActingFor() { tls_acting_for = previous_; }

}  // namespace vessa_runtime
