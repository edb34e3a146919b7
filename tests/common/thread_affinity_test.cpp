#include "zarvik/common/thread_affinity.h"

#include <gtest/gtest.h>

#include <thread>

namespace zarvik {
namespace {

// A call from another thread than the owner's stops the program in the
// checked builds the tests run in, naming the object.
TEST(ThreadAffinityDeathTest, CallFromAnotherThreadStopsTheProgram) {
  if (!kThreadChecks) GTEST_SKIP() << "thread checks are compiled out in this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadAffinity affinity("the test's object");
  affinity.Bind();
  affinity.Check();  // the owner itself: fine
  EXPECT_DEATH(
      {
        std::thread other([&] { affinity.Check(); });
        other.join();
      },
      "thread check failed: the test's object");
}

// The first check binds; a released affinity binds to the next caller, as a
// stream handed from the connection sequence to its loop does.
TEST(ThreadAffinityTest, FirstCheckBindsAndReleaseHandsOver) {
  if (!kThreadChecks) GTEST_SKIP() << "thread checks are compiled out in this build";
  ThreadAffinity affinity("handed over");
  affinity.Check();
  EXPECT_TRUE(affinity.OnOwnerThread());
  std::thread other([&] { EXPECT_FALSE(affinity.OnOwnerThread()); });
  other.join();
  affinity.Release();
  std::thread next([&] {
    affinity.Check();
    EXPECT_TRUE(affinity.OnOwnerThread());
  });
  next.join();
  EXPECT_FALSE(affinity.OnOwnerThread());
}

}  // namespace
}  // namespace zarvik
