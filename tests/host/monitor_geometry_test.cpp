/*
 * Checks the conversion between the toolkit's logical coordinates and the physical pixels reported
 * for each display. Positions are multiplied by one scale shared by the whole desktop, sizes by
 * the display's own scale, and a pixel position is divided by the shared scale on its way back.
 * The first test runs whole desks through the full circle, and the others pin down single numbers,
 * rounding and edges.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor_geometry.h"

namespace lectorn {
namespace {

struct Display {
  Rect geometry;   // logical
  Rect work_area;  // logical
  int scale;
};

struct Desk {
  const char* what;
  std::vector<Display> displays;
};

// Right and bottom edges are exclusive, so displays that merely touch do not overlap.
bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The reader puts the window's corner 20 physical pixels inside a display's work area; the host
// turns that point back into the toolkit's coordinates. Whatever the displays' scales, the point
// must land on the display it was taken from, the records must not overlap (a point in one would
// name two displays), and a display's size is its own count of physical pixels.
TEST(MonitorGeometry, APointTakenFromADisplaysRecordLandsOnThatDisplay) {
  const Desk desks[] = {
      {"one display", {{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}, 1}}},
      {"two displays at scale 1", {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1}, {{1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, 1}}},
      {"two displays at scale 2", {{{0, 0, 640, 512}, {0, 0, 640, 512}, 2}, {{640, 0, 960, 540}, {640, 0, 960, 540}, 2}}},
      {"scale 1 then scale 2", {{{0, 0, 1280, 800}, {0, 0, 1280, 800}, 1}, {{1280, 0, 1280, 800}, {1280, 0, 1280, 800}, 2}}},
      {"scale 2 then scale 1, panel on top", {{{0, 0, 1280, 720}, {0, 32, 1280, 688}, 2}, {{1280, 0, 1920, 1080}, {1280, 32, 1920, 1048}, 1}}},
      {"scale 2 left of the scale-1 primary", {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1}, {{-1280, 0, 1280, 800}, {-1280, 0, 1280, 800}, 2}}},
      {"three displays, scales 1, 3, 2", {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1}, {{1920, 0, 1280, 720}, {1920, 0, 1280, 720}, 3}, {{3200, 0, 1280, 800}, {3200, 0, 1280, 800}, 2}}},
  };
  for (const Desk& desk : desks) {
    std::vector<int> scales;
    std::vector<Rect> geometries;
    for (const Display& d : desk.displays) {
      scales.push_back(d.scale);
      geometries.push_back(d.geometry);
    }
    // The shared scale depends on all the displays, so their scales are collected before any
    // record is computed.
    const int s = desktop_scale(scales);
    std::vector<MonitorPixels> records;
    for (const Display& d : desk.displays) records.push_back(monitor_pixels(d.geometry, d.work_area, d.scale, s));
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string where = std::string(desk.what) + ", display " + std::to_string(i);
      const Display& d = desk.displays[i];
      // With scales 2 and 1 the first display fills pixels 0 to 2559. Counted with its own scale,
      // the second would start at 1280, inside the first; counted with the shared scale 2 it
      // starts at 2560.
      EXPECT_EQ(records[i].geometry.width, d.geometry.width * d.scale) << where;
      EXPECT_EQ(records[i].geometry.height, d.geometry.height * d.scale) << where;
      EXPECT_EQ(records[i].work_area.width, d.work_area.width * d.scale) << where;
      // For scale 1 then scale 2 the second record starts at 2560, the point is (2580, 20), and
      // dividing by 2 gives (1290, 10), which lies on the second display.
      const Point anchor = logical_position(records[i].work_area.x + 20, records[i].work_area.y + 20, s);
      EXPECT_EQ(monitor_holding(geometries, anchor), static_cast<int>(i)) << where << " (" << anchor.x << ", " << anchor.y << ")";
      for (std::size_t j = i + 1; j < records.size(); ++j)
        EXPECT_FALSE(overlap(records[i].geometry, records[j].geometry)) << where << " and display " << j;
    }
  }
}

TEST(MonitorGeometry, PositionsAreCountedWithTheLargestScale) {
  // No displays at all still give a usable scale of 1, so the later division never meets a zero.
  EXPECT_EQ(desktop_scale({}), 1);
  EXPECT_EQ(desktop_scale({1, 1}), 1);
  EXPECT_EQ(desktop_scale({1, 2}), 2);
  EXPECT_EQ(desktop_scale({3, 0, 2}), 3);
  // The position takes the shared scale 2, so 1280 becomes 2560 and 30 becomes 60, while the size
  // takes the display's own scale 1 and stays as it is.
  const MonitorPixels m = monitor_pixels({1280, 0, 1280, 800}, {1280, 30, 1280, 770}, 1, 2);
  EXPECT_EQ(m.geometry, (Rect{2560, 0, 1280, 800}));
  EXPECT_EQ(m.work_area, (Rect{2560, 60, 1280, 770}));
  // 2581 / 2 is 1290.5 and is rounded to 1291, not cut off.
  EXPECT_EQ(logical_position(2581, 60, 2), (Point{1291, 30}));
  // Huge values are clamped to 2^30 either way, because converting a double that an int cannot
  // hold is undefined behaviour.
  EXPECT_EQ(logical_position(1e300, -1e300, 1), (Point{1 << 30, -(1 << 30)}));
}

TEST(MonitorGeometry, APointOutsideEveryDisplayBelongsToNone) {
  const std::vector<Rect> geometries{{0, 0, 1280, 800}, {1280, 0, 1280, 800}};
  // A shared edge belongs to one display only: x = 1279 is on the first and x = 1280 on the
  // second, while 2560 is past both.
  const std::pair<Point, int> cases[] = {
      {{0, 0}, 0}, {{1279, 799}, 0}, {{1280, 0}, 1}, {{2559, 799}, 1},
      {{2560, 0}, -1}, {{-1, 10}, -1}, {{10, 800}, -1},
  };
  for (const auto& [point, index] : cases)
    EXPECT_EQ(monitor_holding(geometries, point), index) << point.x << ", " << point.y;
  EXPECT_EQ(monitor_holding({}, {0, 0}), -1);
}

}  // namespace
}  // namespace lectorn
