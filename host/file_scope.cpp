/*
 * Decides which local paths may be read and converts between paths and file URLs. A path is
 * allowed when it was given to allow_file or when it matches a glob pattern; the mutex lets both
 * methods be called from different threads.
 */
#include "file_scope.h"

#include <glib.h>

#include "grants.h"
#include "identity.h"

namespace lectorn {

void FileScope::allow_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.insert(path);
}

bool FileScope::allows(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Compared as given, before any normalising, so a chosen file must be asked for with the same
  // spelling.
  if (files_.count(path)) return true;
  if (patterns_.empty() || path.empty() || path[0] != '/') return false;
  // "/granted/../elsewhere" is not inside "/granted/**"
  g_autofree char* plain = g_canonicalize_filename(path.c_str(), "/");
  for (const auto& pattern : patterns_)
    if (glob_match(pattern, plain)) return true;
  return false;
}

std::vector<std::string> read_scope_from_environment() {
  std::vector<std::string> patterns;
  const char* text = g_getenv("LECTORN_READ_SCOPE");
  if (!text) return patterns;
  g_auto(GStrv) parts = g_strsplit(text, ":", -1);
  for (char** p = parts; *p; ++p)
    if (**p == '/') patterns.emplace_back(*p);
  return patterns;
}

std::string file_url_for(const std::string& path) {
  // Slashes stay unescaped so the path keeps its parts: "/a b.pdf" ends as "localhost/a%20b.pdf".
  g_autofree char* escaped = g_uri_escape_string(path.c_str(), "/", FALSE);
  return std::string(kFileScheme) + "://localhost" + (path.empty() || path[0] != '/' ? "/" : "") + escaped;
}

std::optional<std::string> path_for_file_url(const std::string& url) {
  // ENCODED leaves the percent escapes in place, so the path is decoded just once below: "%2541"
  // becomes "%41", not "A".
  g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  const char* host = g_uri_get_host(uri);
  if (g_ascii_strcasecmp(g_uri_get_scheme(uri), kFileScheme) != 0 ||
      (host != nullptr && *host != '\0' && g_ascii_strcasecmp(host, "localhost") != 0))
    return std::nullopt;
  g_autofree char* path = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
  // The result is null for a malformed escape or an encoded NUL, which would cut the path short.
  if (!path || path[0] != '/') return std::nullopt;
  return std::string(path);
}

}  // namespace lectorn
