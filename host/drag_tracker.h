// DragTracker: which drag events the reader hears, from the signals GTK gives for a file drag over
// the window. The paths of a drag are asked for on its first motion and at the drop; GTK answers
// those requests later, in the order they were made. An answer that comes after its drag has left
// is not told: an enter after the leave would leave the reader's drop mask up for good.
#pragma once

#include <cstdint>
#include <deque>

namespace lectorn {

class DragTracker {
 public:
  enum class Event { None, Enter, Drop };

  // A motion of a file drag over the window: true when its paths are to be asked for.
  bool motion();
  // Whether a file drag is over the window.
  bool inside() const { return inside_; }
  // The drag left the window and no drop followed.
  void left();
  // A drop: its paths are asked for.
  void drop();
  // Whether paths asked for are still to come.
  bool waiting() const { return !requests_.empty(); }
  // Paths asked for have arrived: what the reader is to hear, with them.
  Event received();

 private:
  struct Request {
    std::uint64_t entry;  // the stay over the window it was made in
    bool drop;
  };
  bool inside_ = false;
  std::uint64_t entry_ = 0;  // counts the stays over the window
  std::deque<Request> requests_;
};

}  // namespace lectorn
