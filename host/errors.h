// Error texts and fatal stops shared by the whole host.
#pragma once

#include <string>
#include <string_view>

namespace lectorn {

// The system's error display: "Permission denied (os error 13)".
std::string os_error_text(int err);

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
