// Launch arguments come from file managers, other programs and terminals: any bytes at all.
// Besides the sanitizers' checks, an answered path is never empty and never an option.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string arg(reinterpret_cast<const char*>(data), size);
  const auto path = lectorn::path_from_open_arg(arg);
  if (path) {
    if (path->empty() || (*path)[0] == '-') std::abort();
    // Percent-decoding never brings in a NUL byte that the argument did not have.
    if (arg.find('\0') == std::string::npos && path->find('\0') != std::string::npos) std::abort();
    (void)lectorn::path_text(*path);
  }
  return 0;
}
