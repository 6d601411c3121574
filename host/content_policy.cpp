// The reader document's Content-Security-Policy.
#include "content_policy.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "identity.h"

namespace lectorn {
namespace {

bool all_of(const std::string& text, bool (*ok)(unsigned char)) {
  return std::all_of(text.begin(), text.end(), [ok](char c) { return ok(static_cast<unsigned char>(c)); });
}

bool host_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }
bool ipv6_char(unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }
// A path as a policy source may hold it: no separators of the policy (';' ','), no spaces.
bool path_char(unsigned char c) { return std::isalnum(c) || std::strchr("-._~!$&'()*+=:@/%", c); }

}  // namespace

std::string country_lookup_source(const char* configured) {
  const std::string address = configured ? configured : kDefaultCountryLookup;
  std::string trimmed = address;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  trimmed.erase(0, std::min(trimmed.size(), trimmed.find_first_not_of(" \t\r\n")));
  if (trimmed.empty() || g_ascii_strcasecmp(trimmed.c_str(), "none") == 0) return "";

  g_autoptr(GUri) uri = g_uri_parse(trimmed.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return "";
  std::string scheme = g_uri_get_scheme(uri);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return "";
  const char* host_text = g_uri_get_host(uri);
  if (!host_text || !*host_text || g_uri_get_userinfo(uri)) return "";
  std::string host = host_text;
  if (host.find(':') != std::string::npos) {
    if (!all_of(host, ipv6_char)) return "";
    host = "[" + host + "]";
  } else if (!all_of(host, host_char)) {
    return "";
  }
  std::string source = scheme + "://" + host;
  if (g_uri_get_port(uri) > 0) source += ":" + std::to_string(g_uri_get_port(uri));
  // The exact path when it can be written into the policy; the origin otherwise.
  const std::string path = g_uri_get_path(uri);
  source += (!path.empty() && all_of(path, path_char)) ? path : "/";
  return source;
}

std::string reader_content_policy(const char* configured_lookup) {
  std::string connect = std::string("'self' ") + kFileScheme + ":";
  const std::string lookup = country_lookup_source(configured_lookup);
  if (!lookup.empty()) connect += " " + lookup;
  // 'wasm-unsafe-eval': PDF.js's JBIG2 and JPEG 2000 decoders are WebAssembly, compiled on its
  // worker (without it they fall back to slower script copies).
  return std::string("default-src 'none'; ") +
         "script-src 'self' 'wasm-unsafe-eval'; "
         "style-src 'self'; "
         "worker-src 'self'; "
         "font-src 'self'; "
         "img-src 'self' data:; "
         "connect-src " + connect + "; "
         "object-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'";
}

}  // namespace lectorn
