// Binds an object to the Thread it belongs to, so that debug builds catch a call from another
// thread: signals and handlers of the messaging layer run at once on the emitting thread, and an
// object reached from two threads without a post is a data race waiting to happen.
//
//   class Channel {
//     ...
//     talk_base::ThreadChecker thread_checker_;
//   };
//   void Channel::Write(...) { NORVO_DCHECK_RUN_ON(&thread_checker_); ... }
//
// The checker binds to the Thread current where the object is made; an object made where no
// Thread is current binds to the first Thread that checks it. Detach() lets an object move once
// more (built on one thread, handed to another).
#pragma once

#include <atomic>

#include "messaging/base/thread.h"

namespace talk_base {

class ThreadChecker {
 public:
  ThreadChecker() : owner_(Thread::Current()) {}
  explicit ThreadChecker(Thread* owner) : owner_(owner) {}

  // True when called on the owning Thread (binding an unbound checker to the caller's).
  bool IsCurrent() const {
    Thread* current = Thread::Current();
    Thread* expected = nullptr;
    if (owner_.compare_exchange_strong(expected, current)) return current != nullptr;
    return expected == current;
  }
  Thread* owner() const { return owner_.load(); }
  void Detach() { owner_ = nullptr; }

 private:
  mutable std::atomic<Thread*> owner_;
};

// Logs where it happened and aborts.
[[noreturn]] void ThreadCheckFailed(const char* file, int line, const char* what);

}  // namespace talk_base

#if defined(NDEBUG) && !defined(NORVO_THREAD_CHECKS)
#define NORVO_DCHECK_RUN_ON(checker) ((void)sizeof((checker)->IsCurrent()))
#define NORVO_THREAD_CHECKS_ON 0
#else
#define NORVO_DCHECK_RUN_ON(checker)                        \
  ((checker)->IsCurrent() ? (void)0                         \
                          : ::talk_base::ThreadCheckFailed( \
                                __FILE__, __LINE__, #checker " used off its owning thread"))
#define NORVO_THREAD_CHECKS_ON 1
#endif
