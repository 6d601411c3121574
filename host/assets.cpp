/*
 * Looks up compressed assets by path, unpacks them with Brotli and names their content type. The
 * UI and vendor tables are joined into one index, built on first use and unchanged afterwards. A
 * caller resolves a path to a table entry, then unpacks it; each unpacking makes a fresh copy, as
 * nothing unpacked is kept.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <unordered_map>

namespace lectorn {

extern const PackedAsset ui_assets[];
extern const std::size_t ui_assets_count;
extern const PackedAsset vendor_assets[];
extern const std::size_t vendor_assets_count;
extern const PackedAsset icon_assets[];
extern const std::size_t icon_assets_count;

namespace {

struct Index {
  std::vector<const PackedAsset*> all;
  // The keys are views of the table entries' own text, so those tables must outlive the index.
  std::unordered_map<std::string_view, const PackedAsset*> by_key;

  Index() {
    for (std::size_t i = 0; i < ui_assets_count; ++i) all.push_back(&ui_assets[i]);
    for (std::size_t i = 0; i < vendor_assets_count; ++i) all.push_back(&vendor_assets[i]);
    // emplace keeps the first entry for a duplicate key, so a UI asset wins over a vendor one.
    for (const PackedAsset* a : all) by_key.emplace(a->key, a);
  }
};

const Index& index() {
  static const Index idx;
  return idx;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

const std::vector<const PackedAsset*>& asset_table() { return index().all; }

const PackedAsset* find_asset(std::string_view key) {
  const auto& map = index().by_key;
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

// Tries the exact key first, so "/a" goes on to "/a.html", "/a/index.html" and finally
// "/index.html". An unknown path thus yields the start page, and null comes back only if that is
// absent too.
const PackedAsset* resolve_asset(std::string_view path) {
  std::string p(path);
  if (const PackedAsset* a = find_asset(p)) return a;
  if (const PackedAsset* a = find_asset(p + ".html")) return a;
  if (const PackedAsset* a = find_asset(p + "/index.html")) return a;
  return find_asset("/index.html");
}

std::optional<std::string> unpack(const PackedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written; a mismatch with the
  // recorded size counts as damage.
  std::size_t out_size = asset.size;
  if (asset.size == 0) return out;
  auto rc = BrotliDecoderDecompress(asset.packed_size, reinterpret_cast<const std::uint8_t*>(asset.packed),
                                    &out_size, reinterpret_cast<std::uint8_t*>(&out[0]));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) return std::nullopt;
  return out;
}

const char* content_type_for(std::string_view key) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html"},        {".css", "text/css"},
      {".mjs", "text/javascript"},   {".js", "text/javascript"},
      {".json", "application/json"}, {".wasm", "application/wasm"},
      {".png", "image/png"},         {".svg", "image/svg+xml"},
      {".icc", "application/octet-stream"}, {".pfb", "application/octet-stream"},
      {".ttf", "application/octet-stream"}, {".bcmap", "application/octet-stream"},
  };
  for (const auto& [ext, type] : types)
    if (ends_with(key, ext)) return type;
  const auto slash = key.find_last_of('/');
  // Only the last path segment is tested, so a dot in a directory name does not count.
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  if (name.find('.') == std::string_view::npos) return "text/plain";  // licence files
  return "application/octet-stream";
}

std::string window_icon_png() {
  if (icon_assets_count == 0) return {};
  return unpack(icon_assets[0]).value_or(std::string());
}

}  // namespace lectorn
