#include "paths.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lectorn {
namespace {

bool is_unicode_space(gunichar c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Removes white space from both ends; stops at bytes that are not valid UTF-8.
std::string trim_space(const std::string& s) {
  size_t begin = 0, end = s.size();
  while (begin < end) {
    const char* p = s.data() + begin;
    gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(end - begin));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_unicode_space(c)) break;
    begin = static_cast<size_t>(g_utf8_next_char(p) - s.data());
  }
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    gunichar c = g_utf8_get_char_validated(s.data() + start, static_cast<gssize>(end - start));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_unicode_space(c)) break;
    if (static_cast<size_t>(g_utf8_next_char(s.data() + start) - s.data()) != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string trim_quotes(const std::string& s) {
  size_t begin = s.find_first_not_of('"');
  if (begin == std::string::npos) return {};
  size_t end = s.find_last_not_of('"');
  return s.substr(begin, end - begin + 1);
}

bool starts_with_ci(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && g_ascii_strncasecmp(s.c_str(), prefix, n) == 0;
}

enum class FileUrl { NotParsed, NoLocalPath, Local };

// Converts a "file:" URL to a local path. A URL naming a machine other than this one has no
// local path.
FileUrl file_url_to_path(const std::string& text, std::string& out) {
  g_autoptr(GUri) uri = g_uri_parse(
      text.c_str(),
      static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT), nullptr);
  if (!uri) return FileUrl::NotParsed;
  const char* host = g_uri_get_host(uri);
  if (g_ascii_strcasecmp(g_uri_get_scheme(uri), "file") != 0 ||
      (host != nullptr && *host != '\0' && g_ascii_strcasecmp(host, "localhost") != 0))
    return FileUrl::NoLocalPath;
  g_autofree char* decoded = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
  if (!decoded) return FileUrl::NoLocalPath;
  out = decoded;
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return FileUrl::Local;
}

}  // namespace

std::optional<std::string> path_from_open_arg(const std::string& arg) {
  const std::string s = trim_space(trim_quotes(trim_space(arg)));
  if (s.empty() || s[0] == '-') return std::nullopt;

  // A file URL, whatever the case of its scheme; one that does not parse is taken as a path.
  if (starts_with_ci(s, "file:")) {
    std::string path;
    switch (file_url_to_path(s, path)) {
      case FileUrl::Local: return path;
      case FileUrl::NoLocalPath: return std::nullopt;
      case FileUrl::NotParsed: return s;
    }
  }
  // A drive-letter or network path, and every other URL or path, are used unchanged.
  return s;
}

bool has_pdf_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot != std::string::npos && dot != 0 && g_ascii_strcasecmp(name.c_str() + dot + 1, "pdf") == 0;
}

bool is_pdf_descriptor(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (has_pdf_extension(path)) return true;
  // Read at offset 0 whatever the descriptor's position, which later reads do not depend on.
  char head[5];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof head && std::memcmp(head, "%PDF-", 5) == 0;
}

bool is_pdf_file(const std::string& path) {
  // A NUL byte ends the name for the system, so the file checked would not be the one named.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A file named as a PDF is one, even when it cannot be read.
  if (has_pdf_extension(path)) return true;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  const bool pdf = is_pdf_descriptor(fd, path);
  close(fd);
  return pdf;
}

std::string absolute_path(const std::string& path, const std::string& dir) {
  if (path.empty() || path[0] == '/') return path;
  return dir.empty() || dir.back() == '/' ? dir + path : dir + '/' + path;
}

std::string current_dir() {
  g_autofree char* cwd = g_get_current_dir();
  return cwd;
}

std::vector<std::string> pdf_paths_from_args(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    auto path = path_from_open_arg(arg);
    if (!path) continue;
    const std::string absolute = absolute_path(*path, dir);
    if (is_pdf_file(absolute)) out.push_back(absolute);
  }
  return out;
}

std::string path_text(const std::string& path) {
  g_autofree char* valid = g_utf8_make_valid(path.data(), static_cast<gssize>(path.size()));
  return valid;
}

}  // namespace lectorn
