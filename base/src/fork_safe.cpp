#include "vessa/fork_safe.hpp"

#include <pthread.h>

#include <new>

namespace vessa_base {

namespace detail {

// The live ForkHooks, oldest first. Its own lock is the first taken before a
// fork and the last released, so no list change overlaps one.
struct ForkRegistry {
  std::mutex mutex;
  ForkHook* first = nullptr;
  ForkHook* last = nullptr;

  static ForkRegistry& get() {
    // Never destroyed: locks with static storage outlive any exit order.
    static ForkRegistry* registry = [] {
      auto* r = new ForkRegistry;
      pthread_atfork(&prepare, &parent, &child);
      return r;
    }();
    return *registry;
  }

  static void prepare() {
    ForkRegistry& r = get();
    r.mutex.lock();
    for (ForkHook* l = r.first; l != nullptr; l = l->next_) l->hold_(l->lock_);
  }
  static void parent() {
    ForkRegistry& r = get();
    for (ForkHook* l = r.last; l != nullptr; l = l->prev_) l->release_(l->lock_);
    r.mutex.unlock();
  }
  static void child() {
    ForkRegistry& r = get();
    for (ForkHook* l = r.last; l != nullptr; l = l->prev_) l->renew_(l->lock_);
    new (&r.mutex) std::mutex();
  }
};

ForkHook::ForkHook(void* lock, Step hold, Step release, Step renew)
    : lock_(lock), hold_(hold), release_(release), renew_(renew) {
  ForkRegistry& r = ForkRegistry::get();
  std::lock_guard listed(r.mutex);
  prev_ = r.last;
  (r.last != nullptr ? r.last->next_ : r.first) = this;
  r.last = this;
}

ForkHook::~ForkHook() {
  ForkRegistry& r = ForkRegistry::get();
  std::lock_guard listed(r.mutex);
  (prev_ != nullptr ? prev_->next_ : r.first) = next_;
  (next_ != nullptr ? next_->prev_ : r.last) = prev_;
}

}  // namespace detail

}  // namespace vessa_base
