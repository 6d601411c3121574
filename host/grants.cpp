/*
 * Decides by table and by pattern what may be called, opened or matched. Names are looked up in
 * the tables of operations.h, so one missing there is refused. URLs and other texts go through two
 * recursive matchers that try every length a star could cover and succeed only when pattern and
 * text run out together. Nothing here keeps state between calls.
 */
#include "grants.h"

#include <glib.h>

#include "identity.h"
#include "operations.h"

namespace lectorn {
namespace {

// Matches a URL against a pattern where "*" spans any characters.
bool url_glob(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    // The bound includes text.size(), so the star may cover nothing or all that is left: "tel:*"
    // matches "tel:" too.
    for (std::size_t i = 0; i <= text.size(); ++i)
      if (url_glob(pattern.substr(1), text.substr(i))) return true;
    return false;
  }
  return !text.empty() && pattern[0] == text[0] && url_glob(pattern.substr(1), text.substr(1));
}

}  // namespace

bool is_host_command(std::string_view name) { return host_command_named(name).has_value(); }

// The window "main" is granted every shell operation of the table.
bool is_granted(std::string_view window_label, std::string_view operation) {
  return window_label == kMainWindowLabel && shell_op_named(operation).has_value();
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
  // Tested before the single star, which would take the first of the two and stop at a slash.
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
