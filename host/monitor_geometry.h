// The displays' rectangles in the physical pixels the reader works in, and the way back into the
// toolkit's coordinates. The toolkit places displays and windows in logical pixels; a display's
// scale factor says how many physical pixels make one logical pixel on it.
#pragma once

#include <ostream>
#include <vector>

namespace lectorn {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

inline std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.x << "," << r.y << " " << r.width << "x" << r.height;
}
inline std::ostream& operator<<(std::ostream& out, const Point& p) { return out << p.x << "," << p.y; }

// A display as the reader sees it: its geometry and work area in physical pixels.
struct MonitorPixels {
  Rect geometry;
  Rect work_area;
};

// The one factor by which positions on the desktop are counted in physical pixels.
int desktop_scale(const std::vector<int>& monitor_scales);

// A display's geometry and work area (logical) in physical pixels.
MonitorPixels monitor_pixels(const Rect& geometry, const Rect& work_area, int monitor_scale, int desktop_scale);

// A physical position on the desktop (as monitor_pixels counts them) back in logical pixels.
Point logical_position(double x, double y, int desktop_scale);

// The index of the first display whose (logical) geometry holds the logical point, or -1.
int monitor_holding(const std::vector<Rect>& geometries, const Point& point);

}  // namespace lectorn
