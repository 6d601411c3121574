/*
 * Checks that run_on_context_thread finishes the callable on another, large-stack thread before
 * returning, and that a throwing callable or a failed thread start ends the process.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "context_thread.h"

namespace lectorn {
namespace {

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  run_on_context_thread([&] {
    pthread_attr_t attr;
    // A failed ASSERT leaves only the lambda; stack then stays 0 and the size check below fails
    // too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ContextThreadDeathTest, AFailingBuildExitsWith101) {
  EXPECT_EXIT(run_on_context_thread([] { throw std::runtime_error("broken"); }), ::testing::ExitedWithCode(101),
              "^generated application context panicked during creation\n$");
}

TEST(ContextThreadDeathTest, AThreadThatCannotStartStopsTheProgram) {
  // A stack of 2^60 bytes exceeds what a process can map, so thread creation fails; the message
  // still says 8MiB.
  EXPECT_DEATH(run_on_context_thread([] {}, std::size_t(1) << 60), "unable to create thread with 8MiB stack");
}

}  // namespace
}  // namespace lectorn
