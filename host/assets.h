// The reader's files and PDF.js, built into the program Brotli-compressed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lectorn {

struct PackedAsset {
  const char* key;             // "/index.html"
  std::size_t size;            // original size in bytes
  std::size_t packed_size;     // compressed size in bytes
  const char* packed;          // Brotli stream
};

// Every asset the app scheme serves, in packing order.
const std::vector<const PackedAsset*>& asset_table();

// The asset for an exact key, or null.
const PackedAsset* find_asset(std::string_view key);

// The asset answering a request path: the exact key, then path + ".html", then
// path + "/index.html", then "/index.html".
const PackedAsset* resolve_asset(std::string_view path);

// The original bytes; none when the stream is damaged.
std::optional<std::string> unpack(const PackedAsset& asset);

// Content type by file extension; ".js" and ".mjs" are "text/javascript".
const char* content_type_for(std::string_view key);

// The 32x32 window icon (PNG bytes).
std::string window_icon_png();

}  // namespace lectorn
