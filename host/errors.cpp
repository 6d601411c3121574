/*
 * Turns errno values into text and writes messages to standard error. One escaping loop serves two
 * callers through its `put` argument: terminal_text collects the pieces in a string, while
 * report_exception writes them straight out, so that reporting needs no memory of its own.
 */
#include "errors.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lectorn {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

namespace {

// Hands `text` to `put` piece by piece, escaped for a terminal (see terminal_text). Allocates nothing.
template <typename Put>
void escape_for_terminal(std::string_view text, Put&& put) {
  const char* p = text.data();
  const char* const end = p + text.size();
  char buf[16];
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // GLib answers -1 for an invalid sequence and -2 for one cut short. Only one byte is consumed,
    // so decoding picks up again at the next: C3 followed by "A" gives "\xc3A".
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(*p));
      put(buf, 4);
      ++p;
      continue;
    }
    const char* next = c == 0 ? p + 1 : g_utf8_next_char(p);
    if (c == '\n') {
      put("\\n", 2);
    } else if (c == '\t') {
      put("\\t", 2);
    } else if (c == '\r') {
      put("\\r", 2);
    } else if (c == '\\') {
      // Doubling keeps a backslash and "n" in the text distinct from an escaped line break.
      put("\\\\", 2);
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
      // Four characters: the backslash, the x and two hex digits.
      put(buf, 4);
    } else if (c >= 0x80 && c <= 0x9f) {
      // Reached only by C1 characters in valid UTF-8, such as C2 9B; a lone 9B byte has already
      // become "\x9b" above.
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      put(buf, 6);
    } else {
      put(p, static_cast<std::size_t>(next - p));
    }
    p = next;
  }
}

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_for_terminal(text, [&out](const char* s, std::size_t n) { out.append(s, n); });
  return out;
}

void report_exception(const char* where, const char* what) noexcept {
  std::fprintf(stderr, "lectorn: %s: ", where);
  // A null `what` prints as empty text, since a string_view must not be built from a null pointer.
  escape_for_terminal(what ? std::string_view(what) : std::string_view(),
                      [](const char* s, std::size_t n) { std::fwrite(s, 1, n, stderr); });
  std::fputc('\n', stderr);
  std::fflush(stderr);
}


void panic(std::string_view message) {
  // The precision bounds the read, because a string_view need not end in a NUL.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace lectorn
