#include <gtest/gtest.h>

#include <thread>

#include "launch_state.h"

namespace lectorn {
namespace {

TEST(LaunchPdf, TakeAnswersTheStoredPathOnce) {
  LaunchPdf launch;
  EXPECT_EQ(launch.take(), std::nullopt);
  launch.store("/tmp/first.pdf");
  launch.store("/tmp/second.pdf");  // a later store replaces the value
  EXPECT_EQ(launch.take(), "/tmp/second.pdf");
  EXPECT_EQ(launch.take(), std::nullopt);
}

TEST(LaunchPdf, ConcurrentTakesGetTheValueExactlyOnce) {
  LaunchPdf launch;
  launch.store("/tmp/a.pdf");
  std::atomic<int> got{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (launch.take()) ++got;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(got.load(), 1);
}

TEST(LaunchPdfDeathTest, RegisteringTwiceStopsTheProgram) {
  EXPECT_DEATH(
      {
        register_launch_pdf();
        register_launch_pdf();
      },
      "already being managed");
}

}  // namespace
}  // namespace lectorn
