#include "monitor_geometry.h"

#include <algorithm>
#include <cmath>

namespace lectorn {

int desktop_scale(const std::vector<int>& monitor_scales) {
  int scale = 1;
  for (int s : monitor_scales) scale = std::max(scale, s);
  return scale;
}

// Every position is counted with the desktop's one factor, so that logical_position takes it back to
// the same logical point whatever display it lies on; a display's size is its own count of pixels.
// The desktop's factor is the largest scale, so a display's physical size never reaches into the
// next display's position: the records do not overlap.
MonitorPixels monitor_pixels(const Rect& geometry, const Rect& work_area, int monitor_scale, int desktop_scale) {
  const int own = std::max(monitor_scale, 1);
  const int desk = std::max(desktop_scale, 1);
  auto scaled = [&](const Rect& r) { return Rect{r.x * desk, r.y * desk, r.width * own, r.height * own}; };
  return {scaled(geometry), scaled(work_area)};
}

Point logical_position(double x, double y, int desktop_scale) {
  const double s = std::max(desktop_scale, 1);
  // far outside any desktop, but never beyond what an int holds
  constexpr double kLimit = 1 << 30;
  auto logical = [&](double v) { return static_cast<int>(std::lround(std::clamp(v / s, -kLimit, kLimit))); };
  return {logical(x), logical(y)};
}

int monitor_holding(const std::vector<Rect>& geometries, const Point& p) {
  for (std::size_t i = 0; i < geometries.size(); ++i) {
    const Rect& r = geometries[i];
    if (p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace lectorn
