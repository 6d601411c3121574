// Error texts and fatal stops shared by the whole host.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace lectorn {

// The system's error display: "Permission denied (os error 13)".
std::string os_error_text(int err);

// Text for a terminal: control characters (C0, DEL, C1), backslashes and bytes that are not valid
// UTF-8 become escapes (ESC as \x1b, a line break as \n, U+009B as \u009b, a backslash as \\), so
// that a file name or an address from outside cannot drive the terminal. Printable text, non-ASCII
// too, stays as it is.
std::string terminal_text(std::string_view text);

// Writes "lectorn: <where>: <what>" on standard error, `what` escaped for the terminal. Never throws.
void report_exception(const char* where, const char* what) noexcept;

// Runs fn and keeps any exception from leaving it: GLib and WebKit call the host's callbacks from
// C, which an exception must never cross. An exception is reported on standard error and answers
// false.
template <typename Fn>
bool guarded(const char* where, Fn&& fn) noexcept {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    report_exception(where, e.what());
  } catch (...) {
    report_exception(where, "unknown exception");
  }
  return false;
}

// Stops the program: the message on standard error, then abort().
[[noreturn]] void panic(std::string_view message);

// Result of a host command or shell operation: either a JSON text or an error text.
struct Outcome {
  bool ok = true;
  std::string value;  // JSON text when ok, error text otherwise

  static Outcome json(std::string text) { return {true, std::move(text)}; }
  static Outcome error(std::string text) { return {false, std::move(text)}; }
};

}  // namespace lectorn
