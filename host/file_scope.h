// The local-file URL scheme: which paths it may serve, and URL <-> path conversion.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lectorn {

// The files the reader may read: those the user chose (exact entries) and the folders of the
// patterns (none, unless LECTORN_READ_SCOPE names some for scripted use). Safe from any thread.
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

// The glob patterns of LECTORN_READ_SCOPE ("PATTERN:PATTERN…", absolute paths with * and **).
std::vector<std::string> read_scope_from_environment();

// The absolute path named by a local-file scheme URL; none when it is malformed or names another host.
std::optional<std::string> path_for_file_url(const std::string& url);

}  // namespace lectorn
