/*
 * Checks the picture of the last view that can be shown again at the next start, and the
 * description stored beside it. The description is written as JSON and read back strictly, then
 * compared with the present file, window and saved data; any difference means the picture is not
 * shown. Further tests cover which pictures are deleted and how the folder is opened, read and
 * written without following links. Most tests on descriptions start from one sample and change a
 * single thing in a copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "resume_picture.h"
#include "test_support.h"

namespace lectorn {
namespace {

using nlohmann::json;

ResumeMeta sample() {
  ResumeMeta m;
  m.path = "/home/r/Books/a.pdf";
  m.size = 1234;
  // Larger than 2^53, so a trip through a double would lose the last digits and the round trip
  // would fail.
  m.mtime_ns = 1700000000123456789;
  m.width = 1100;
  m.height = 800;
  m.scale = 1;
  m.languages = "en_GB.UTF-8:en_GB:en:C";
  m.view = "a.pdf|1234|p12|z1|single";
  // Each pair holds a path of keys into the data file and the value expected there. A null stands
  // for an entry that is missing, as settings.spread is in kData.
  m.expect = json::parse(R"([[["progress","a.pdf|1234","page"],12],[["progress","a.pdf|1234","zoom"],1.25],
                              [["settings","spread"],null],[["settings","locale"],"fr"]])");
  m.device = 2049;
  m.inode = 393219;
  m.ctime_ns = 1700000000223456789;
  return m;
}

// Builds facts that agree with the description, so a test can then spoil one of them. The values
// are placed by position and must follow the order in which ResumeFacts declares its fields.
ResumeFacts facts_of(const ResumeMeta& m) {
  return {m.size, m.mtime_ns, m.width, m.height, m.scale, m.languages, m.device, m.inode, m.ctime_ns};
}

// Holds the values the sample expects and also some it does not mention, bookmarks and turnStyle,
// which a later test changes without effect.
const json kData = json::parse(R"({"progress":{"a.pdf|1234":{"page":12,"zoom":1.25,"bookmarks":[3]}},
                                   "settings":{"locale":"fr","turnStyle":"curl"},"recents":[]})");

TEST(ResumePicture, DescriptionRoundTripsAndDamageIsRefused) {
  const ResumeMeta m = sample();
  auto back = parse_resume_meta(resume_meta_text(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, m.path);
  EXPECT_EQ(back->mtime_ns, m.mtime_ns);
  EXPECT_EQ(back->view, m.view);
  EXPECT_EQ(back->expect, m.expect);
  EXPECT_EQ(back->inode, m.inode);
  EXPECT_EQ(back->ctime_ns, m.ctime_ns);
  // a description of the version before (no file identity) and one without data-file values
  json older = json::parse(resume_meta_text(m));
  older["version"] = 1;
  older.erase("inode");
  json unchecked = json::parse(resume_meta_text(m));
  // A description that expects nothing could never be found out of date by the saved data, so an
  // empty list is refused here.
  unchecked["expect"] = json::array();
  EXPECT_FALSE(parse_resume_meta(older.dump()));
  EXPECT_FALSE(parse_resume_meta(unchecked.dump()));
  // Damaged text must give an empty answer and not an exception, whether it is cut short, has the
  // wrong outer type or carries a version of the wrong kind.
  for (const char* damaged : {"", "{", "[]", R"({"version":2})", R"({"version":1,"path":"/a"})", R"({"version":"v"})",
                              R"({"version":2.5})", R"({"version":null})",
                              R"({"version":1,"path":"","size":1,"mtime_ns":1,"width":1,"height":1,"scale":1,"languages":"","view":"","expect":[]})",
                              R"({"version":1,"path":"/a","size":1,"mtime_ns":1,"width":0,"height":1,"scale":1,"languages":"","view":"","expect":[]})",
                              R"({"version":1,"path":"/a","size":1,"mtime_ns":1,"width":1,"height":1,"scale":1,"languages":"","view":"","expect":{}})"})
    EXPECT_FALSE(parse_resume_meta(damaged)) << damaged;
}

// A number the field's type cannot hold is refused, never converted: a width of 1e81 read as an int
// was undefined behaviour (the fuzzer found it).
TEST(ResumePicture, NumbersOutsideTheirFieldsAreRefused) {
  // The values are kept as JSON so that each retains its own kind: integer, fraction or text.
  // Several lie just outside the range: 2147483648 is one more than an int holds, and
  // 9223372036854775808 one more than a signed 64-bit number. The device is unsigned, so -1 is
  // refused.
  const struct {
    const char* key;
    json value;
  } cases[] = {
      {"width", json::parse("1066666666666666666666666666666666666666666666666666666666666666666666666666666666")},
      {"width", 2147483648},
      {"width", 640.5},
      {"height", -1e300},
      {"scale", "2"},
      {"size", json::parse("9223372036854775808")},
      {"size", 1e19},
      {"mtime_ns", 1.5},
      {"ctime_ns", -1e300},
      {"device", -1},
      {"device", 1e30},
      {"inode", 3.25},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid description and changes one field, so a refusal can only
    // come from that field.
    json text = json::parse(resume_meta_text(sample()));
    text[c.key] = c.value;
    EXPECT_FALSE(parse_resume_meta(text.dump())) << c.key << " = " << c.value.dump();
  }
  // the largest values each type holds are read as they stand
  json edge = json::parse(resume_meta_text(sample()));
  edge["width"] = 2147483647;
  // An inode uses all 64 bits without a sign. This is 2^64 - 1, which would be out of range if it
  // were read as a signed number.
  edge["inode"] = json::parse("18446744073709551615");
  edge["size"] = json::parse("9223372036854775807");
  const auto read = parse_resume_meta(edge.dump());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 2147483647);
  EXPECT_EQ(read->inode, 18446744073709551615ull);
  EXPECT_EQ(read->size, 9223372036854775807ll);
}

TEST(ResumePicture, ShownOnlyForTheSameFileWindowAndSavedView) {
  const ResumeMeta m = sample();
  // An empty answer means that nothing differs and the picture may be shown; otherwise the answer
  // holds a reason.
  EXPECT_EQ(resume_mismatch(m, facts_of(m), kData), std::nullopt);
  // a zoom written as a whole number is the same zoom
  ResumeMeta whole = m;
  // This is the value of the second pair, the zoom. It is the integer 2 here and the fraction 2.0
  // in the data, and the two must compare as equal numbers.
  whole.expect[1][1] = 2;
  json data2 = kData;
  data2["progress"]["a.pdf|1234"]["zoom"] = 2.0;
  EXPECT_EQ(resume_mismatch(whole, facts_of(whole), data2), std::nullopt);

  // Each change touches either the facts or the saved data, and one difference is enough to reject
  // the picture.
  struct Case {
    const char* what;
    std::function<void(ResumeFacts&, json&)> change;
  } cases[] = {
      {"file rewritten (same size)", [](ResumeFacts& f, json&) { f.mtime_ns += 1; }},
      {"file grown", [](ResumeFacts& f, json&) { f.size += 1; }},
      {"another file with the same size and times (cp -p)", [](ResumeFacts& f, json&) { f.inode += 1; }},
      {"the same name on another disk", [](ResumeFacts& f, json&) { f.device += 1; }},
      {"replaced in place, times set back", [](ResumeFacts& f, json&) { f.ctime_ns += 1; }},
      {"window wider", [](ResumeFacts& f, json&) { f.width = 1280; }},
      {"window lower", [](ResumeFacts& f, json&) { f.height = 700; }},
      {"other scale", [](ResumeFacts& f, json&) { f.scale = 2; }},
      {"other languages", [](ResumeFacts& f, json&) { f.languages = "ar_EG.UTF-8:ar:C"; }},
      {"another page saved", [](ResumeFacts&, json& d) { d["progress"]["a.pdf|1234"]["page"] = 13; }},
      {"another zoom saved", [](ResumeFacts&, json& d) { d["progress"]["a.pdf|1234"]["zoom"] = 1.5; }},
      {"entry forgotten", [](ResumeFacts&, json& d) { d["progress"].erase("a.pdf|1234"); }},
      {"spread turned on", [](ResumeFacts&, json& d) { d["settings"]["spread"] = true; }},
      {"other interface language", [](ResumeFacts&, json& d) { d["settings"]["locale"] = "ar"; }},
      {"no data file", [](ResumeFacts&, json& d) { d = nullptr; }},
      {"settings not an object", [](ResumeFacts&, json& d) { d["settings"] = json::array(); }},
  };
  for (const auto& c : cases) {
    // Both are copied anew for each case, so that no change carries over into the next one.
    ResumeFacts f = facts_of(m);
    json d = kData;
    c.change(f, d);
    EXPECT_NE(resume_mismatch(m, f, d), std::nullopt) << c.what;
  }
  // what the view does not depend on changes nothing
  json other = kData;
  // Neither value is named in the expected pairs, so changing them must not cost the user the
  // picture.
  other["settings"]["turnStyle"] = "slide";
  other["progress"]["a.pdf|1234"]["bookmarks"] = json::array({3, 9});
  EXPECT_EQ(resume_mismatch(m, facts_of(m), other), std::nullopt);
}

TEST(ResumePicture, ExpectationsFromThePageAreChecked) {
  // Refused are a value that is no list, an entry that is no pair, a key path that is empty, too
  // long or not made of strings, an expected value that is an object or a list, and a list with
  // too many pairs.
  const char* refused[] = {
      R"({})", R"([1])", R"([[["a"]]])", R"([[[], 1]])", R"([[["a","b","c","d","e"], 1]])", R"([[[1], 1]])",
      R"([[["a"], {"x":1}]])", R"([[["a"], [1]]])",
      R"([[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],
          [["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1]])",
  };
  // The function answers an error when it refuses, so true means refused here and false means
  // accepted below.
  for (const char* text : refused) EXPECT_TRUE(resume_expect_error(json::parse(text))) << text;
  // An empty list is well formed and passes this check, although a stored description with an
  // empty list is refused when it is read.
  for (const char* text : {R"([])", R"([[["settings","spread"], null], [["p","x|1","page"], 3], [["s"], "fr"], [["b"], true]])"})
    EXPECT_FALSE(resume_expect_error(json::parse(text))) << text;
}

TEST(ResumePicture, CacheKeepsTheNewestPicturesOfRecentDocuments) {
  auto pic = [](const std::string& path, std::int64_t taken) { return KeptPicture{resume_stem(path), path, taken}; };
  // With room for two, /gone.pdf goes although it is the newest, because it is no longer recent.
  // The damaged entry has no path, and the next one's name does not belong to its path. That
  // leaves times 9, 7 and 5, so /a.pdf with 5 goes as well.
  std::vector<KeptPicture> kept = {pic("/a.pdf", 5), pic("/b.pdf", 9), pic("/gone.pdf", 10), pic("/c.pdf", 7),
                                   KeptPicture{"0123damaged", "", 3}, KeptPicture{resume_stem("/x.pdf"), "/c.pdf", 8}};
  auto out = pictures_to_delete(kept, {"/a.pdf", "/b.pdf", "/c.pdf"}, 2);
  // The order of the answer does not matter, so both lists are sorted before they are compared.
  std::sort(out.begin(), out.end());
  std::vector<std::string> expected = {resume_stem("/gone.pdf"), "0123damaged", resume_stem("/x.pdf"), resume_stem("/a.pdf")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(pictures_to_delete({}, {}, 12).empty());
  // Room for twelve does not help a picture whose document is not among the recent ones.
  EXPECT_EQ(pictures_to_delete({pic("/a.pdf", 1)}, {}, 12).size(), 1u);
}

TEST(ResumePicture, StemIsADigestOfThePath) {
  // The name has the same length for every path, so a long path cannot exceed the limit on file
  // names.
  EXPECT_EQ(resume_stem("/a.pdf").size(), 64u);
  EXPECT_NE(resume_stem("/a.pdf"), resume_stem("/b.pdf"));
  // Without a slash in the name, a path holding ../ cannot lead out of the pictures' folder.
  EXPECT_EQ(resume_stem("/../etc/x").find('/'), std::string::npos);
  // Entries without a text path are passed over one by one, and a recents value that is no list
  // gives no paths at all.
  EXPECT_EQ(recent_paths(json::parse(R"({"recents":[{"path":"/a"},{"name":"x"},{"path":3},"y"]})")), std::vector<std::string>{"/a"});
  EXPECT_TRUE(recent_paths(json::parse(R"({"recents":{}})")).empty());
}

// ---- The pictures' folder -----------------------------------------------------------------------

using test::TempDir;

TEST(PictureFolder, ALinkedOrForeignFolderIsNeverUsed) {
  TempDir home;
  test::write_file(home / "notes.txt", "mine");
  mkdir((home / "photos").c_str(), 0755);
  symlink((home / "photos").c_str(), (home / "linked").c_str());
  // a link to a folder of the user's, and a file where the folder should be
  EXPECT_EQ(open_picture_folder(home / "linked", false), -1);
  // Permission to create the folder does not soften the check: a link is refused with either
  // value.
  EXPECT_EQ(open_picture_folder(home / "linked", true), -1);
  EXPECT_EQ(open_picture_folder(home / "notes.txt", true), -1);
  struct stat st{};
  // This looks at the link's target. A folder that is accepted gets mode 0700, so an unchanged
  // 0755 shows that the refusal came before any change of mode.
  ASSERT_EQ(stat((home / "photos").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the linked folder keeps its mode";
  // made when missing, 0700, and a folder of the user's that was left open to others is closed
  const int made = open_picture_folder(home / "cache/app/resume", true);
  // The folders above it did not exist either, so the whole chain has been made.
  ASSERT_GE(made, 0);
  close(made);
  chmod((home / "cache/app/resume").c_str(), 0777);
  const int again = open_picture_folder(home / "cache/app/resume", false);
  ASSERT_GE(again, 0);
  ASSERT_EQ(fstat(again, &st), 0);
  // The mask also covers the set-id and sticky bits, so nothing beyond the owner's own rights may
  // remain.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  close(again);
}

TEST(PictureFolder, OnlyNamesOfTheProgramsOwnForm) {
  const std::string stem = resume_stem("/a.pdf");
  // A name is the 64-character stem in lower-case hexadecimal, then .png or .json, and for a
  // temporary file .tmp- with six letters or digits. The refused names each miss one point: abc is
  // too short, abc/de has six characters but one is a slash, x is no hexadecimal digit, and the
  // shortened stem has 63.
  const std::vector<std::pair<std::string, bool>> cases = {
      {stem + ".png", true},          {stem + ".json", true},           {stem + ".png.tmp-a1b2c3", true},
      {stem + ".json.tmp-ZZ0099", true}, {"notes.txt", false},         {stem, false},
      {stem + ".jpg", false},         {stem + ".png.tmp-abc", false},   {stem + ".png.tmp-abc/de", false},
      {"x" + stem.substr(1) + ".png", false}, {stem.substr(1) + ".png", false},
      {"ABCDEF" + stem.substr(6) + ".png", false},
  };
  for (const auto& [name, ours] : cases) EXPECT_EQ(is_picture_file_name(name), ours) << name;
}

TEST(PictureFolder, ReadsOnlySmallRegularFilesAndWritesAtomically) {
  TempDir dir;
  // Reads and writes below name files relative to this descriptor, so they stay in this folder
  // even if its path comes to mean another one.
  const int fd = open_picture_folder(dir.path(), false);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_file_at(fd, "a.json", "{\"v\":1}"));
  // The last argument is the most bytes accepted. The text has 7, so 64 is enough, while the limit
  // of 4 further down refuses the file instead of answering its beginning.
  EXPECT_EQ(read_file_at(fd, "a.json", 64), std::optional<std::string>("{\"v\":1}"));
  struct stat st{};
  ASSERT_EQ(stat((dir / "a.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"a.json"}) << "no temporary file left";
  // over the limit, a FIFO (never waited on), a link, a folder, nothing
  EXPECT_FALSE(read_file_at(fd, "a.json", 4));
  // Nobody writes to this FIFO, so an ordinary open for reading would block and the test would
  // never end.
  mkfifo((dir / "fifo.json").c_str(), 0600);
  EXPECT_FALSE(read_file_at(fd, "fifo.json", 64));
  test::write_file(dir / "secret", "x");
  // The target is a small regular file that could be read by its own name, so the refusal is due
  // to the link alone.
  symlink((dir / "secret").c_str(), (dir / "b.json").c_str());
  EXPECT_FALSE(read_file_at(fd, "b.json", 64));
  mkdir((dir / "c.json").c_str(), 0700);
  EXPECT_FALSE(read_file_at(fd, "c.json", 64));
  EXPECT_FALSE(read_file_at(fd, "none.json", 64));
  // a write never follows a link planted at its name's place: the link is replaced
  ASSERT_TRUE(write_file_at(fd, "b.json", "new"));
  // Had the write gone through the link, the target would now hold the new text.
  EXPECT_EQ(test::read_file(dir / "secret"), "x");
  EXPECT_EQ(read_file_at(fd, "b.json", 64), std::optional<std::string>("new"));
  close(fd);
}

TEST(PictureFolder, PngSizeFromItsHeader) {
  // The length is given because the header holds NUL bytes. Its 24 bytes are the signature (8),
  // the chunk length (4), IHDR (4), the width (4) and the height (4), highest byte first: 3e80 is
  // 16000.
  std::string head("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x3e\x80\0\0\x3e\x80", 24);
  EXPECT_EQ(png_size(head), std::make_optional(std::make_pair(16000u, 16000u)));
  // Twenty bytes end right after the width, so the height is missing and no size may be answered.
  EXPECT_FALSE(png_size(head.substr(0, 20)));
  // The size fields are still intact, so only the check of the signature can refuse this one.
  head[1] = 'Q';
  EXPECT_FALSE(png_size(head));
}

}  // namespace
}  // namespace lectorn
