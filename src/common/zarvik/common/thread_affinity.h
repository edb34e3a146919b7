// Objects that belong to one thread say so in code: a ThreadAffinity is bound
// to its owner's thread and every entry point of the owner checks it.  In the
// checked builds (debug, the sanitizer builds the tests run under) a call
// from another thread ends the program with the object's name and both
// thread ids, so a test fails at the wrong call instead of racing silently;
// in release builds the checks compile to nothing.
#pragma once

#include <atomic>
#include <thread>

namespace zarvik {

#if defined(ZARVIK_THREAD_CHECKS)
inline constexpr bool kThreadChecks = true;
#else
inline constexpr bool kThreadChecks = false;
#endif

class ThreadAffinity {
 public:
  // what: the owner's name in the failure message (a literal).
  explicit ThreadAffinity(const char* what) : what_(what) {}

  // Binds to the calling thread (the first check binds too).
  void Bind() {
    if constexpr (kThreadChecks) owner_.store(std::this_thread::get_id());
  }
  // The owner moves to another thread (a loop that starts on a thread of its
  // own); the next check binds again.
  void Release() {
    if constexpr (kThreadChecks) owner_.store(std::thread::id());
  }
  void Check() const {
    if constexpr (kThreadChecks) CheckSlow();
  }
  bool OnOwnerThread() const {
    const std::thread::id owner = owner_.load();
    return owner == std::thread::id() || owner == std::this_thread::get_id();
  }

 private:
  void CheckSlow() const;

  const char* what_;
  mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace zarvik
