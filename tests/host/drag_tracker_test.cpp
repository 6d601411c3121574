#include <gtest/gtest.h>

#include <string>

#include "drag_tracker.h"

namespace lectorn {
namespace {

// Plays GTK's signals as the window's drag handlers pass them on and answers the events the reader
// hears, in order: m a motion (the paths asked for on a drag's first one), l a leave with no drop
// after it, d a drop, r the oldest request for paths answered.
std::string play(const std::string& signals) {
  DragTracker tracker;
  std::string heard;
  for (char s : signals) {
    switch (s) {
      case 'm': tracker.motion(); break;
      case 'l':
        if (tracker.inside()) {
          tracker.left();
          heard += "leave ";
        }
        break;
      case 'd': tracker.drop(); break;
      case 'r':
        if (!tracker.waiting()) break;
        switch (tracker.received()) {
          case DragTracker::Event::Enter: heard += "enter "; break;
          case DragTracker::Event::Drop: heard += "drop "; break;
          case DragTracker::Event::None: break;
        }
        break;
    }
  }
  return heard;
}

TEST(DragTracker, TheReaderNeverHearsAnEnterAfterItsLeave) {
  const std::pair<const char*, const char*> cases[] = {
      {"mrmmml", "enter leave "},
      {"mrmdr", "enter drop "},
      // the drop comes before the paths of the first motion
      {"mdrr", "enter drop "},
      // a fast drag across the window: its paths arrive after it has gone
      {"mlr", "leave "},
      {"mmmlr", "leave "},
      // it comes back before the late answer: only the answer for its return counts
      {"mlmrr", "leave enter "},
      {"mlmrlr", "leave leave "},
      // a new drag after a finished drop
      {"mrdrmrl", "enter drop enter leave "},
  };
  for (const auto& [signals, heard] : cases) EXPECT_EQ(play(signals), heard) << signals;
}

}  // namespace
}  // namespace lectorn
