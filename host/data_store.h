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

// Makes the application data directory and its missing parents, the user's alone (0700), when it
// is not there; one that is there is left as it is. The web view keeps its own data there too, and
// would make it readable to all. Answers 0 or an errno.
int make_app_data_dir();

// Start-of-access hook; there is nothing to migrate in this version.
void ensure_data_migrated();

// Whether a data file's text can be handed to the reader: UTF-8 JSON without a byte-order mark,
// nested no deeper than the script bridge takes back in a save (a deeper file would crash the
// start-up's reading or make every later save fail).
bool data_text_usable(const std::string& text);

// The data file's whole content as a JSON text, or "" when there is none. A file that holds
// something other than UTF-8 JSON (a byte-order mark included), that is no regular file (a FIFO, a
// device) or that is larger than 64 MiB is renamed to "data.json.broken-<time>" first, so the next
// save cannot destroy it. A data file that is there but cannot be read answers the system's error
// text, and every save_data is refused until a later load reads the file or finds none.
Outcome load_data();

// Replaces the data file with the given text: written to a temporary file beside it, flushed and
// renamed over it, so the file is always either the old or the new content. The directories it
// makes are 0700, the file 0600 (or the stricter mode the file had).
// Answers JSON null, or the system's error text.
Outcome save_data(const std::string& content);

}  // namespace lectorn
