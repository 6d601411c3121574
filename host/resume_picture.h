// The resume picture: what was on screen when the reader left a document, kept in the user's cache
// so that the next open of the same document shows its page at once, while the reader loads. This
// part decides; resume_view.cpp shows, captures and removes pictures.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lectorn {

// Everything that decides whether a kept picture shows the view the reader is about to draw.
struct ResumeMeta {
  std::string path;            // the document's path, as the reader opened it
  std::int64_t size = 0;       // the file's size and modification time when the picture was taken
  std::int64_t mtime_ns = 0;
  int width = 0;               // the view's size in logical pixels, and its device scale
  int height = 0;
  int scale = 1;
  std::string languages;       // the environment's languages (they choose the interface's direction)
  std::string view;            // the reader's own description of the view (page, zoom, spread, …)
  // The data-file values the reader restores that view from: [[["progress", id, "page"], 12], …].
  // The picture is shown only while the data file still holds each of them.
  nlohmann::json expect = nlohmann::json::array();
  // The file itself: a copy that keeps size and times (cp -p, rsync -t, tar) is another file.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t ctime_ns = 0;
};

// What the picture is compared with at an open.
struct ResumeFacts {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  int width = 0;
  int height = 0;
  int scale = 1;
  std::string languages;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t ctime_ns = 0;
};

// The file name (without extension) of a document's picture: a digest of its path, so that no
// part of the path reaches the cache's file names.
std::string resume_stem(const std::string& path);

std::string resume_meta_text(const ResumeMeta& meta);
// A kept description, or none when it is damaged or of another version.
std::optional<ResumeMeta> parse_resume_meta(const std::string& text);

// Checks the reader's expectations as it sends them: at most 16 of them, each a path of 1–4 keys
// (strings) and a value that is a number, a string, a boolean or null. Answers the reason they are
// refused, or none.
std::optional<std::string> resume_expect_error(const nlohmann::json& expect);

// Why the kept picture does not show the coming view (the file changed, another window size, a data
// file that restores another page, …), or none when it does. `data` is the data file's content
// (null when there is none or it cannot be read).
std::optional<std::string> resume_mismatch(const ResumeMeta& meta, const ResumeFacts& now, const nlohmann::json& data);

// The paths of the recent list in a data file's content.
std::vector<std::string> recent_paths(const nlohmann::json& data);

struct KeptPicture {
  std::string stem;
  std::string path;          // from its description; empty when that is damaged
  std::int64_t taken = 0;    // when it was written (newer is larger)
};

// The pictures to delete: those of documents no longer in the recent list, damaged ones, and the
// oldest beyond `keep`.
std::vector<std::string> pictures_to_delete(const std::vector<KeptPicture>& kept,
                                            const std::vector<std::string>& recents, std::size_t keep);

// ---- The pictures' folder ------------------------------------------------------------------------
// The folder sits in the user's cache, where a link or another user's folder could be planted: it
// is used only when it is a real directory (never through a link) owned by this user, through its
// descriptor, and only names of the program's own form are read, written or deleted in it.

// Opens the folder `dir` without following a link, making it (mode 0700) first when `create`;
// answers its descriptor (mode set to 0700) or -1 when it is missing, a link, not a directory or
// not this user's.
int open_picture_folder(const std::string& dir, bool create);

// Whether `name` is one the program writes in the folder: 64 hex digits with ".png" or ".json",
// or the temporary file of such a name's atomic write (".tmp-" and six letters or digits).
bool is_picture_file_name(const std::string& name);

// The content of the regular file `name` in folder `dirfd`, or none when it is missing, a link,
// not a regular file (a FIFO is never waited on) or larger than `limit` bytes.
std::optional<std::string> read_file_at(int dirfd, const std::string& name, std::size_t limit);

// Writes `bytes` as `name` in folder `dirfd`, mode 0600, atomically: a temporary of the program's
// own form, then a rename over the name.
bool write_file_at(int dirfd, const std::string& name, const std::string& bytes);

// The names in folder `dirfd` (without "." and "..").
std::vector<std::string> folder_names(int dirfd);

// The width and height a PNG's header gives, or none when `head` (its first 24 bytes at least) is
// not a PNG's.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& head);

}  // namespace lectorn
