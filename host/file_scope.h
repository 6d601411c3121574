// The local-file URL scheme: which paths it may serve, and URL <-> path conversion.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lectorn {

// Glob patterns plus exact file entries. Safe to use from any thread.
class FileScope {
 public:
  explicit FileScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

  // Adds the path as an exact entry: pattern characters in it are taken literally.
  void allow_file(const std::string& path);
  bool allows(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> patterns_;
  std::set<std::string> files_;
};

// "lectorn-file://localhost/<percent-encoded path>" for a path.
std::string file_url_for(const std::string& path);

// The absolute path named by a local-file scheme URL; none when it is malformed or names another host.
std::optional<std::string> path_for_file_url(const std::string& url);

}  // namespace lectorn
