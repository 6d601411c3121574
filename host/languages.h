// The user's languages for the web view.
#pragma once

#include <string>
#include <vector>

namespace lectorn {

// Locale names as g_get_language_names() gives them ("fr_CA.UTF-8", "fr_CA", "fr", "C") to
// language tags ("fr-CA", "fr"): encodings and modifiers dropped, "C" and "POSIX" left out,
// repeats removed, order kept.
std::vector<std::string> language_tags(const std::vector<std::string>& locale_names);

}  // namespace lectorn
