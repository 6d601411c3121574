// Turning launch arguments into paths, and the host's test of what counts as a PDF.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lectorn {

// One raw launch argument to a path: quotes and white space around it are stripped, options and
// empty text give none, file URLs become local paths (none when they name another machine),
// everything else is used unchanged.
std::optional<std::string> path_from_open_arg(const std::string& arg);

// A regular file (links followed) whose name ends in ".pdf" in any case, or which begins with "%PDF-".
bool is_pdf_file(const std::string& path);

// The same test made on a file already open under `fd` (opened through `path`): what is read later
// from the descriptor is then the very file that passed.
bool is_pdf_descriptor(int fd, const std::string& path);

// Whether the name ends in ".pdf" in any case (and is not only the extension).
bool has_pdf_extension(const std::string& path);

// Every argument through path_from_open_arg, keeping only PDFs, in order, repeats kept.
// Relative paths are read in `dir`, the working directory of the launch that named them, and made
// absolute, so that the reader can keep them in its recent list and fetch them through the
// local-file scheme.
std::vector<std::string> pdf_paths_from_args(const std::vector<std::string>& args, const std::string& dir);

// A path as text for the reader: bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::string& path);

// The path joined to `dir` when it is relative; unchanged otherwise.
std::string absolute_path(const std::string& path, const std::string& dir);

// The working directory of this process.
std::string current_dir();

}  // namespace lectorn
