#include "zarvik/common/thread_affinity.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace zarvik {

void ThreadAffinity::CheckSlow() const {
  std::thread::id expected{};
  const std::thread::id self = std::this_thread::get_id();
  // The first check binds an unbound affinity to its caller.
  if (owner_.compare_exchange_strong(expected, self) || expected == self) return;
  std::fprintf(stderr, "thread check failed: %s belongs to thread %zu, called from thread %zu\n",
               what_, std::hash<std::thread::id>()(expected), std::hash<std::thread::id>()(self));
  std::fflush(stderr);
  std::abort();
}

}  // namespace zarvik
