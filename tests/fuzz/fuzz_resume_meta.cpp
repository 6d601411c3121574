// A kept picture's description is a file in the user's cache: any bytes at all. Reading it never
// throws; a description that is accepted writes back to one that reads the same, and comparing it
// with a data file (the same bytes read as one) never throws either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data_store.h"
#include "resume_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto meta = lectorn::parse_resume_meta(text);
  const nlohmann::json as_data =
      lectorn::data_text_usable(text) ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
  (void)lectorn::recent_paths(as_data);
  if (!meta) return 0;
  const auto again = lectorn::parse_resume_meta(lectorn::resume_meta_text(*meta));
  if (!again || again->path != meta->path || again->expect != meta->expect || again->inode != meta->inode) std::abort();
  lectorn::ResumeFacts facts{meta->size, meta->mtime_ns, meta->width, meta->height, meta->scale,
                             meta->languages, meta->device, meta->inode, meta->ctime_ns};
  (void)lectorn::resume_mismatch(*meta, facts, as_data);
  return 0;
}
