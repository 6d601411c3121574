/*
 * Matches each answer from GTK to the oldest queued request, and uses the entry number to tell the
 * present stay over the window from one that has ended.
 */
#include "drag_tracker.h"

namespace lectorn {

bool DragTracker::motion() {
  if (inside_) return false;
  inside_ = true;
  ++entry_;
  requests_.push_back({entry_, false});
  return true;
}

void DragTracker::left() { inside_ = false; }

void DragTracker::drop() { requests_.push_back({entry_, true}); }

DragTracker::Event DragTracker::received() {
  if (requests_.empty()) return Event::None;
  const Request request = requests_.front();
  requests_.pop_front();
  if (request.drop) {
    inside_ = false;
    return Event::Drop;
  }
  // Leaving and coming back before the first answer makes entry_ 2: the answer for entry 1 is
  // None, the next one Enter.
  return inside_ && request.entry == entry_ ? Event::Enter : Event::None;
}

}  // namespace lectorn
