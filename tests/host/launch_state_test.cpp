#include <gtest/gtest.h>

#include <thread>

#include "launch_state.h"

namespace lectorn {
namespace {

TEST(LaunchPdf, TakeAnswersTheNewestWaitingPathOnce) {
  LaunchPdf launch;
  EXPECT_FALSE(launch.offer("/tmp/first.pdf"));
  EXPECT_FALSE(launch.offer("/tmp/second.pdf"));  // a later hand-over replaces the launch path
  EXPECT_EQ(launch.take(), "/tmp/second.pdf");
  EXPECT_EQ(launch.take(), std::nullopt);
}

TEST(LaunchPdf, OnceTakenLaterPathsPassOnAndNeverWait) {
  LaunchPdf launch;
  EXPECT_EQ(launch.take(), std::nullopt);  // a reader that started without a launch path
  EXPECT_TRUE(launch.offer("/tmp/later.pdf"));
  EXPECT_EQ(launch.take(), std::nullopt);  // a reloaded page is not sent it a second time
  EXPECT_TRUE(launch.offer("/tmp/later.pdf"));
}

TEST(LaunchPdf, ConcurrentTakesGetTheValueExactlyOnce) {
  LaunchPdf launch;
  launch.offer("/tmp/a.pdf");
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
