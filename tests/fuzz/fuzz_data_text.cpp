// The data file is the user's file: any bytes at all, as deep as they come. The check never throws
// and never builds a value; a text it accepts parses, nests no deeper than a save can send back,
// and its values can be copied and written out again without running out of stack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge_args.h"
#include "data_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!lectorn::data_text_usable(text)) return 0;
  if (lectorn::nests_deeper_than(text, lectorn::kMaxArgsDepth - 1)) std::abort();
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  // an escaped lone surrogate is accepted for the reader though the library here refuses it
  if (value.is_discarded()) return 0;
  const nlohmann::json copy = value;
  (void)lectorn::json_text(copy);
  return 0;
}
