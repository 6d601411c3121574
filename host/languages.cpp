/*
 * Turns locale names into language tags in one pass, the first of equal tags keeping its place.
 */
#include "languages.h"

#include <algorithm>

namespace lectorn {

std::vector<std::string> language_tags(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (std::string name : locale_names) {
    // Without either mark the whole name stays; "fr_CA.UTF-8" and "fr_CA" both become "fr-CA",
    // listed once.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") continue;
    std::replace(name.begin(), name.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), name) == tags.end()) tags.push_back(name);
  }
  return tags;
}

}  // namespace lectorn
