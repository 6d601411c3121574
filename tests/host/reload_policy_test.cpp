#include <gtest/gtest.h>

#include "reload_policy.h"

namespace lectorn {
namespace {

const std::string kFallback = "lectorn://app/index.html";

TEST(ReloadAddress, KeepsTheReadersQueryAndAddsTheNoteOnce) {
  struct Case {
    const char* current;
    const char* expected;
  } cases[] = {
      {"lectorn://app/index.html", "lectorn://app/index.html?crashed=1"},
      {"lectorn://app/index.html?countryLookup=none&doc=%2Ftmp%2Fa.pdf",
       "lectorn://app/index.html?countryLookup=none&doc=%2Ftmp%2Fa.pdf&crashed=1"},
      // a second end keeps one note, wherever the first one stood
      {"lectorn://app/index.html?crashed=1&doc=%2Fa.pdf&reopened=1", "lectorn://app/index.html?doc=%2Fa.pdf&reopened=1&crashed=1"},
      {"lectorn://app/index.html?doc=x&crashed", "lectorn://app/index.html?doc=x&crashed=1"},
      {"lectorn://app/index.html?#top", "lectorn://app/index.html?crashed=1"},
      // a parameter that only begins like the note is kept
      {"lectorn://app/index.html?crashedAt=3", "lectorn://app/index.html?crashedAt=3&crashed=1"},
      // anything but the reader's page: the reader's own address
      {"", "lectorn://app/index.html?crashed=1"},
      {"about:blank", "lectorn://app/index.html?crashed=1"},
      {"https://example.org/index.html?doc=%2Fa.pdf", "lectorn://app/index.html?crashed=1"},
      {"lectorn://app/index.html.evil?doc=1", "lectorn://app/index.html?crashed=1"},
      {"lectorn://app/other.html?doc=1", "lectorn://app/index.html?crashed=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(reload_address(c.current, kFallback), c.expected) << c.current;
}

TEST(CrashReloads, StopsAfterTheLimitWithinTheWindowAndAllowsAgainLater) {
  CrashReloads reloads;
  for (int i = 0; i < CrashReloads::kMaxReloads; ++i) EXPECT_TRUE(reloads.allow(1000 + i)) << i;
  EXPECT_FALSE(reloads.allow(2000));
  // the refused end does not count: once the first end lies a whole window back, one more is allowed
  EXPECT_TRUE(reloads.allow(1000 + CrashReloads::kWindowMs));
  EXPECT_FALSE(reloads.allow(1000 + CrashReloads::kWindowMs));
  EXPECT_TRUE(reloads.allow(10 * CrashReloads::kWindowMs));
}

}  // namespace
}  // namespace lectorn
