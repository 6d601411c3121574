/*
 * Compares the packed asset table with the reader's source folder and the PDF.js folder on disk.
 * The expected keys and file paths are collected from those folders while the test runs, then each
 * packed entry is looked up, unpacked and compared byte for byte with its file. The other tests
 * check how request paths resolve to entries, which content type a key gets, and the window icon.
 * Both folders must therefore still be in place when the tests run, not only when they are built.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "assets.h"
#include "test_support.h"

namespace lectorn {
namespace {

const std::string kSource = LECTORN_SOURCE_DIR;
const std::string kPdfjs = LECTORN_PDFJS_DIR;

// A folder that cannot be opened gives an empty list and no error; the key comparison in the first
// test is what would show the loss. The order is whatever readdir gives, which the map and sets
// later sort.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    // Skipping names with a leading dot drops "." and ".." along with hidden files.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// key -> file on disk, for everything the table must hold.
std::map<std::string, std::string> expected_assets() {
  std::map<std::string, std::string> out;
  for (const char* f : {"index.html", "styles.css", "app.js", "i18n.js", "lang-request.js"})
    out["/" + std::string(f)] = kSource + "/ui/" + f;
  // every module of the reader, so that a new one cannot be left out of the table
  for (const auto& name : names_in(kSource + "/ui/reader"))
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0)
      out["/reader/" + name] = kSource + "/ui/reader/" + name;
  // A fixed list, unlike the reader's modules: a locale packed but not named here fails the test
  // as an unexpected key.
  for (const char* id : {"en", "zh", "hi", "es", "ar", "bn", "fr", "ru", "pt", "ur"})
    out["/locales/" + std::string(id) + ".json"] = kSource + "/ui/locales/" + id + ".json";
  out["/vendor/pdfjs/pdf.min.mjs"] = kPdfjs + "/build/pdf.min.mjs";
  out["/vendor/pdfjs/pdf.worker.min.mjs"] = kPdfjs + "/build/pdf.worker.min.mjs";
  for (const char* dir : {"cmaps", "standard_fonts", "wasm", "iccs"})
    for (const auto& name : names_in(kPdfjs + "/" + dir))
      if (name.rfind("quickjs-eval.", 0) != 0)
        out["/vendor/pdfjs/" + std::string(dir) + "/" + name] = kPdfjs + "/" + dir + "/" + name;
  return out;
}

TEST(AssetTable, HoldsExactlyTheReaderAndPdfjsFilesWithTheirBytes) {
  const auto expected = expected_assets();
  std::set<std::string> keys;
  // The set would hide a key packed twice; the size check below catches it, because the expected
  // map holds each key once.
  for (const PackedAsset* a : asset_table()) keys.insert(a->key);
  std::set<std::string> expected_keys;
  for (const auto& [key, file] : expected) expected_keys.insert(key);
  EXPECT_EQ(keys, expected_keys);
  // 15 page files, the reader's modules, 187 PDF.js files, 11 decoder files, 2 colour profile files
  EXPECT_EQ(asset_table().size(), expected.size());
  // A floor of 235 entries, so that two equally incomplete sets do not pass as equal.
  EXPECT_GE(expected.size(), 215u + 20u);
  EXPECT_EQ(keys.count("/vendor/pdfjs/cmaps/LICENSE"), 1u);
  EXPECT_EQ(keys.count("/vendor/pdfjs/wasm/openjpeg.wasm"), 1u);
  EXPECT_EQ(keys.count("/vendor/pdfjs/wasm/quickjs-eval.wasm"), 0u);

  for (const auto& [key, file] : expected) {
    const PackedAsset* asset = find_asset(key);
    ASSERT_NE(asset, nullptr) << key;
    auto bytes = unpack(*asset);
    ASSERT_TRUE(bytes) << key;
    // Comparing inside EXPECT_TRUE makes a failure print the key and file name instead of the
    // whole content.
    EXPECT_TRUE(*bytes == test::read_file(file)) << key << " differs from " << file;
  }
}

TEST(AssetTable, UnknownPathsFallBackToThePage) {
  // "/locales" is only the beginning of other keys, not a key itself, so it gets the page as well.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/", "/index.html"},
      {"/no/such/file.js", "/index.html"},
      {"/locales", "/index.html"},
      {"/locales/fr.json", "/locales/fr.json"},
      {"/vendor/pdfjs/pdf.min.mjs", "/vendor/pdfjs/pdf.min.mjs"},
  };
  for (const auto& [path, key] : cases) {
    const PackedAsset* asset = resolve_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_STREQ(asset->key, key) << path;
  }
}

TEST(AssetTable, ContentTypesFollowTheExtension) {
  // LICENSE, which has no extension, is text, while fonts, character maps and colour profiles are
  // plain bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/styles.css", "text/css"},
      {"/app.js", "text/javascript"},
      {"/vendor/pdfjs/pdf.min.mjs", "text/javascript"},
      {"/locales/en.json", "application/json"},
      {"/vendor/pdfjs/wasm/openjpeg.wasm", "application/wasm"},
      {"/vendor/pdfjs/cmaps/Adobe-Japan1-UCS2.bcmap", "application/octet-stream"},
      {"/vendor/pdfjs/standard_fonts/FoxitSerif.pfb", "application/octet-stream"},
      {"/vendor/pdfjs/standard_fonts/LiberationSans-Regular.ttf", "application/octet-stream"},
      {"/vendor/pdfjs/iccs/CGATS001Compat-v2-micro.icc", "application/octet-stream"},
      {"/vendor/pdfjs/cmaps/LICENSE", "text/plain"},
  };
  for (const auto& [key, type] : cases) EXPECT_STREQ(content_type_for(key), type) << key;
}

TEST(AssetTable, WindowIconIsThePackaging32x32Png) {
  EXPECT_EQ(window_icon_png(), test::read_file(kSource + "/icons/32x32.png"));
}

}  // namespace
}  // namespace lectorn
