#include "grants.h"

#include <glib.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "identity.h"

namespace lectorn {
namespace {

constexpr std::string_view kHostCommands[] = {
    "load_data", "save_data", "read_pdf_bytes", "pdf_file_size", "take_launch_pdf", "pdf_open", "pdf_close",
};

// The capability bound to the window "main". The save, message, ask and confirm dialogs are
// deliberately absent.
constexpr std::string_view kMainWindowGrants[] = {
    "app.name", "app.version", "app.identifier",
    "dialog.open",
    "opener.open_url",
    "window.set_fullscreen", "window.is_fullscreen", "window.is_maximized", "window.is_minimized",
    "window.maximize", "window.unmaximize", "window.show", "window.unminimize", "window.set_focus",
    "window.set_position", "window.inner_size", "window.outer_size", "window.outer_position",
    "window.scale_factor", "window.monitors",
};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// Matches a URL against a pattern where "*" spans any characters.
bool url_glob(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    for (std::size_t i = 0; i <= text.size(); ++i)
      if (url_glob(pattern.substr(1), text.substr(i))) return true;
    return false;
  }
  return !text.empty() && pattern[0] == text[0] && url_glob(pattern.substr(1), text.substr(1));
}

}  // namespace

bool is_host_command(std::string_view name) { return contains(kHostCommands, name); }

bool is_granted(std::string_view window_label, std::string_view operation) {
  return window_label == kMainWindowLabel && contains(kMainWindowGrants, operation);
}

bool opener_allows(const std::string& url) {
  // Only well-formed absolute URLs; the scheme is compared in lower case.
  g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return false;
  g_autofree char* text = g_uri_to_string(uri);
  const std::string normal = text;
  const std::string support = std::string(kSupportOrigin) + "/*";
  for (const std::string_view pattern : {std::string_view(support), std::string_view("mailto:*"),
                                         std::string_view("tel:*"), std::string_view("http://*"),
                                         std::string_view("https://*")})
    if (url_glob(pattern, normal)) return true;
  return false;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.substr(0, 2) == "**") {
    for (std::size_t i = 0; i <= text.size(); ++i)
      if (glob_match(pattern.substr(2), text.substr(i))) return true;
    return false;
  }
  if (pattern[0] == '*') {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_match(pattern.substr(1), text.substr(i))) return true;
      if (i < text.size() && text[i] == '/') break;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern[0] == '?') return text[0] != '/' && glob_match(pattern.substr(1), text.substr(1));
  return pattern[0] == text[0] && glob_match(pattern.substr(1), text.substr(1));
}

}  // namespace lectorn
