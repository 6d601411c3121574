// What the host does when the reader's web process ends unexpectedly: the address it loads the
// reader again at, and how often it does so.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace lectorn {

// The reader's address to load after its web process ended: the address the page had (whose
// query carries the reader's note of the document on screen) when it is the reader's page, else
// `fallback`, with "crashed=1" in its query (once), which tells the reader why it starts.
std::string reload_address(const std::string& current, const std::string& fallback);

// Counts the ends of the web process. A reader that ends again and again as soon as it starts
// (something on its start screen) is not loaded for ever: after kMaxReloads ends within
// kWindowMs, the next end is left as it is.
class CrashReloads {
 public:
  static constexpr int kMaxReloads = 5;
  static constexpr std::int64_t kWindowMs = 60000;
  // Whether to load the reader again after an end at now_ms (a monotonic clock in ms).
  bool allow(std::int64_t now_ms);

 private:
  std::deque<std::int64_t> recent_;
};

}  // namespace lectorn
