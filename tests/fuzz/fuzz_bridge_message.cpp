// Script messages come from the page: any text at all. Nothing the host reads from them may throw;
// an accepted message's arguments can always be written back as JSON, and text escaped for the
// terminal holds no control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge_args.h"
#include "errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  lectorn::BridgeMessage message;
  if (!lectorn::parse_bridge_message(text, message)) {
    if (auto op = lectorn::shell_op_named(message.name)) (void)lectorn::shell_args_error(*op, message.args);
    (void)lectorn::json_text(message.args);
  }
  for (const unsigned char c : lectorn::terminal_text(text))
    if (c < 0x20 || c == 0x7f) std::abort();
  return 0;
}
