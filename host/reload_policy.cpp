/*
 * Works out where a reload goes and whether one may still happen. The address is plain string
 * work, while the limit rests on the times kept in a CrashReloads object, so one object must live
 * across all ends.
 */
#include "reload_policy.h"

#include "identity.h"

namespace lectorn {

namespace {

constexpr const char* kCrashedParam = "crashed=1";

// The query without any "crashed" parameter.
std::string without_crashed(const std::string& query) {
  std::string out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(start, end - start);
    // Only the exact name counts: "crashed" and "crashed=0" go, "crashedx=1" stays.
    bool crashed = part == "crashed" || part.rfind("crashed=", 0) == 0;
    if (!part.empty() && !crashed) out += (out.empty() ? "" : "&") + part;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string reload_address(const std::string& current, const std::string& fallback) {
  const std::string page = std::string(kAppOrigin) + "/index.html";
  // The page must end there, so "/index.htmlx" takes the fallback.
  bool reader = current.compare(0, page.size(), page) == 0 &&
                (current.size() == page.size() || current[page.size()] == '?' || current[page.size()] == '#');
  std::string address = reader ? current : fallback;
  // a fragment plays no part in the reader's start
  address = address.substr(0, address.find('#'));
  std::size_t q = address.find('?');
  std::string base = address.substr(0, q);
  std::string query = q == std::string::npos ? "" : without_crashed(address.substr(q + 1));
  return base + "?" + (query.empty() ? "" : query + "&") + kCrashedParam;
}

// After ends at 0, 10, 20, 30 and 40 s, one at 50 s is refused and not recorded; at 60 s the first
// has aged out and a reload is allowed.
bool CrashReloads::allow(std::int64_t now_ms) {
  while (!recent_.empty() && now_ms - recent_.front() >= kWindowMs) recent_.pop_front();
  if (static_cast<int>(recent_.size()) >= kMaxReloads) return false;
  recent_.push_back(now_ms);
  return true;
}

}  // namespace lectorn
