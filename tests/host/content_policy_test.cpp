#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "assets.h"
#include "content_policy.h"

namespace lectorn {
namespace {

// directive -> its sources, as a browser splits a policy
std::map<std::string, std::string> directives(const std::string& policy) {
  std::map<std::string, std::string> out;
  std::stringstream in(policy);
  std::string item;
  while (std::getline(in, item, ';')) {
    std::stringstream words(item);
    std::string name, word, rest;
    words >> name;
    while (words >> word) rest += (rest.empty() ? "" : " ") + word;
    if (!name.empty()) out.emplace(name, rest);  // the first of a name counts
  }
  return out;
}

TEST(CountryLookupSource, AddressesTheLookupCanHave) {
  struct Case {
    const char* configured;
    const char* source;
  } cases[] = {
      {"http://127.0.0.1:8123/trace", "http://127.0.0.1:8123/trace"},
      {"  https://Example.org/cdn-cgi/trace?x=1  ", "https://Example.org/cdn-cgi/trace"},
      {"HTTPS://example.org", "https://example.org/"},
      {"http://[::1]:9000/fr", "http://[::1]:9000/fr"},
      // off
      {"none", ""},
      {"NONE", ""},
      {"", ""},
      {"   ", ""},
      // not an address a fetch may go to, or one that would smuggle text into the policy
      {"file:///etc/passwd", ""},
      {"lectorn-file://localhost/x", ""},
      {"javascript:alert(1)", ""},
      {"not an address", ""},
      {"http://127.0.0.1;script-src *", ""},
      {"http://user:pw@example.org/", ""},
      // a path that cannot be written into a policy leaves the origin only
      {"http://127.0.0.1:8123/a;script-src%20*", "http://127.0.0.1:8123/"},
      {"http://127.0.0.1:8123/a,b", "http://127.0.0.1:8123/"},
  };
  for (const auto& c : cases) EXPECT_EQ(country_lookup_source(c.configured), c.source) << c.configured;
}

TEST(CountryLookupSource, UnsetMeansTheReadersDefault) {
  EXPECT_EQ(country_lookup_source(nullptr), kDefaultCountryLookup);
  // the reader's own default is the same address
  const PackedAsset* i18n = find_asset("/i18n.js");
  ASSERT_NE(i18n, nullptr);
  auto text = unpack(*i18n);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(std::string("COUNTRY_LOOKUP_URL = '") + kDefaultCountryLookup + "'"), std::string::npos);
}

TEST(ReaderContentPolicy, NamesOnlyTheAppAndWhatItFetches) {
  auto d = directives(reader_content_policy("http://127.0.0.1:8123/trace"));
  EXPECT_EQ(d["default-src"], "'none'");
  EXPECT_EQ(d["script-src"], "'self' 'wasm-unsafe-eval'");
  EXPECT_EQ(d["style-src"], "'self'");
  EXPECT_EQ(d["worker-src"], "'self'");
  EXPECT_EQ(d["font-src"], "'self'");
  EXPECT_EQ(d["img-src"], "'self' data:");
  EXPECT_EQ(d["connect-src"], "'self' lectorn-file: http://127.0.0.1:8123/trace");
  for (const char* none : {"object-src", "frame-src", "form-action", "base-uri"}) EXPECT_EQ(d[none], "'none'") << none;

  EXPECT_EQ(directives(reader_content_policy("none"))["connect-src"], "'self' lectorn-file:");
  EXPECT_EQ(directives(reader_content_policy(nullptr))["connect-src"],
            std::string("'self' lectorn-file: ") + kDefaultCountryLookup);
  // a hostile setting cannot add a directive or widen one
  auto hostile = directives(reader_content_policy("http://x; script-src * 'unsafe-eval'"));
  EXPECT_EQ(hostile["script-src"], "'self' 'wasm-unsafe-eval'");
  EXPECT_EQ(hostile["connect-src"], "'self' lectorn-file:");
}

}  // namespace
}  // namespace lectorn
