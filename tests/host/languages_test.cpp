/*
 * Checks how locale names become language tags: encoding and modifier are cut off, the underscore
 * becomes a hyphen, C and POSIX give nothing, and repeats are kept once in first-seen order.
 */
#include <gtest/gtest.h>

#include "languages.h"

namespace lectorn {
namespace {

TEST(LanguageTags, LocaleNamesBecomeTags) {
  using List = std::vector<std::string>;
  const std::pair<List, List> cases[] = {
      {{"fr_CA.UTF-8", "fr_CA", "fr.UTF-8", "fr", "C"}, {"fr-CA", "fr"}},
      {{"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr@latin", "sr", "C"}, {"sr-RS", "sr"}},
      {{"de_DE", "de", "en_GB", "en", "C"}, {"de-DE", "de", "en-GB", "en"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      {{}, {}},
  };
  for (const auto& [names, tags] : cases) EXPECT_EQ(language_tags(names), tags);
}

}  // namespace
}  // namespace lectorn
