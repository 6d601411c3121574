#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "resume_picture.h"

namespace lectorn {
namespace {

using nlohmann::json;

ResumeMeta sample() {
  ResumeMeta m;
  m.path = "/home/r/Books/a.pdf";
  m.size = 1234;
  m.mtime_ns = 1700000000123456789;
  m.width = 1100;
  m.height = 800;
  m.scale = 1;
  m.languages = "en_GB.UTF-8:en_GB:en:C";
  m.view = "a.pdf|1234|p12|z1|single";
  m.expect = json::parse(R"([[["progress","a.pdf|1234","page"],12],[["progress","a.pdf|1234","zoom"],1.25],
                              [["settings","spread"],null],[["settings","locale"],"fr"]])");
  return m;
}

ResumeFacts facts_of(const ResumeMeta& m) { return {m.size, m.mtime_ns, m.width, m.height, m.scale, m.languages}; }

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
  for (const char* damaged : {"", "{", "[]", R"({"version":2})", R"({"version":1,"path":"/a"})",
                              R"({"version":1,"path":"","size":1,"mtime_ns":1,"width":1,"height":1,"scale":1,"languages":"","view":"","expect":[]})",
                              R"({"version":1,"path":"/a","size":1,"mtime_ns":1,"width":0,"height":1,"scale":1,"languages":"","view":"","expect":[]})",
                              R"({"version":1,"path":"/a","size":1,"mtime_ns":1,"width":1,"height":1,"scale":1,"languages":"","view":"","expect":{}})"})
    EXPECT_FALSE(parse_resume_meta(damaged)) << damaged;
}

TEST(ResumePicture, ShownOnlyForTheSameFileWindowAndSavedView) {
  const ResumeMeta m = sample();
  EXPECT_EQ(resume_mismatch(m, facts_of(m), kData), std::nullopt);
  // a zoom written as a whole number is the same zoom
  ResumeMeta whole = m;
  whole.expect[1][1] = 2;
  json data2 = kData;
  data2["progress"]["a.pdf|1234"]["zoom"] = 2.0;
  EXPECT_EQ(resume_mismatch(whole, facts_of(whole), data2), std::nullopt);

  struct Case {
    const char* what;
    std::function<void(ResumeFacts&, json&)> change;
  } cases[] = {
      {"file rewritten (same size)", [](ResumeFacts& f, json&) { f.mtime_ns += 1; }},
      {"file grown", [](ResumeFacts& f, json&) { f.size += 1; }},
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
    ResumeFacts f = facts_of(m);
    json d = kData;
    c.change(f, d);
    EXPECT_NE(resume_mismatch(m, f, d), std::nullopt) << c.what;
  }
  // what the view does not depend on changes nothing
  json other = kData;
  other["settings"]["turnStyle"] = "slide";
  other["progress"]["a.pdf|1234"]["bookmarks"] = json::array({3, 9});
  EXPECT_EQ(resume_mismatch(m, facts_of(m), other), std::nullopt);
}

TEST(ResumePicture, ExpectationsFromThePageAreChecked) {
  const char* refused[] = {
      R"({})", R"([1])", R"([[["a"]]])", R"([[[], 1]])", R"([[["a","b","c","d","e"], 1]])", R"([[[1], 1]])",
      R"([[["a"], {"x":1}]])", R"([[["a"], [1]]])",
      R"([[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],
          [["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1],[["a"],1]])",
  };
  for (const char* text : refused) EXPECT_TRUE(resume_expect_error(json::parse(text))) << text;
  for (const char* text : {R"([])", R"([[["settings","spread"], null], [["p","x|1","page"], 3], [["s"], "fr"], [["b"], true]])"})
    EXPECT_FALSE(resume_expect_error(json::parse(text))) << text;
}

TEST(ResumePicture, CacheKeepsTheNewestPicturesOfRecentDocuments) {
  auto pic = [](const std::string& path, std::int64_t taken) { return KeptPicture{resume_stem(path), path, taken}; };
  std::vector<KeptPicture> kept = {pic("/a.pdf", 5), pic("/b.pdf", 9), pic("/gone.pdf", 10), pic("/c.pdf", 7),
                                   KeptPicture{"0123damaged", "", 3}, KeptPicture{resume_stem("/x.pdf"), "/c.pdf", 8}};
  auto out = pictures_to_delete(kept, {"/a.pdf", "/b.pdf", "/c.pdf"}, 2);
  std::sort(out.begin(), out.end());
  std::vector<std::string> expected = {resume_stem("/gone.pdf"), "0123damaged", resume_stem("/x.pdf"), resume_stem("/a.pdf")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(pictures_to_delete({}, {}, 12).empty());
  EXPECT_EQ(pictures_to_delete({pic("/a.pdf", 1)}, {}, 12).size(), 1u);
}

TEST(ResumePicture, StemIsADigestOfThePath) {
  EXPECT_EQ(resume_stem("/a.pdf").size(), 64u);
  EXPECT_NE(resume_stem("/a.pdf"), resume_stem("/b.pdf"));
  EXPECT_EQ(resume_stem("/../etc/x").find('/'), std::string::npos);
  EXPECT_EQ(recent_paths(json::parse(R"({"recents":[{"path":"/a"},{"name":"x"},{"path":3},"y"]})")), std::vector<std::string>{"/a"});
  EXPECT_TRUE(recent_paths(json::parse(R"({"recents":{}})")).empty());
}

}  // namespace
}  // namespace lectorn
