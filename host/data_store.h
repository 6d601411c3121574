// The data file: where it lives, reading it and replacing it.
#pragma once

#include <optional>
#include <string>

#include "errors.h"

namespace lectorn {

// $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the application identifier;
// none when neither can be named.
std::optional<std::string> app_data_dir();

// The data file's path; stops the program when the user's data directory cannot be resolved.
std::string data_file();

// Start-of-access hook; there is nothing to migrate in this version.
void ensure_data_migrated();

// The data file's whole content, or "" when there is none or it cannot be read. A file that holds
// something other than UTF-8 JSON is renamed to "data.json.broken-<time>" first, so the next save
// cannot destroy it.
std::string load_data();

// Replaces the data file with the given text: written to a temporary file beside it, flushed and
// renamed over it, so the file is always either the old or the new content.
// Answers JSON null, or the system's error text.
Outcome save_data(const std::string& content);

}  // namespace lectorn
