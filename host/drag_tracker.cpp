#include "drag_tracker.h"

namespace lectorn {

bool DragTracker::motion() {
  if (inside_) return false;
  inside_ = true;
  requests_.push_back(false);
  return true;
}

void DragTracker::left() { inside_ = false; }

void DragTracker::drop() { requests_.push_back(true); }

DragTracker::Event DragTracker::received() {
  if (requests_.empty()) return Event::None;
  const bool is_drop = requests_.front();
  requests_.pop_front();
  if (!is_drop) return Event::Enter;
  inside_ = false;
  return Event::Drop;
}

}  // namespace lectorn
