/*
 * Turns a picture's description into text and back, judges it against the present file, window and
 * data file, chooses which pictures go, and does the folder's file work. Text from the disk enters
 * through parse_resume_meta, whose checks let resume_mismatch index the expectations without
 * testing their shape again. No state is kept between calls. The folder functions work relative to
 * a descriptor from open_picture_folder, which the caller closes.
 */
#include "resume_picture.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <type_traits>

namespace lectorn {
namespace {

using nlohmann::json;

// parse_resume_meta accepts this number alone, so changing it retires every description already
// kept.
constexpr int kMetaVersion = 2;
constexpr std::size_t kMaxExpectations = 16;
constexpr std::size_t kMaxKeys = 4;

// Thrown by whole_at for a value that is no fitting whole number. A missing key throws the
// library's own exception instead, so parse_resume_meta catches both.
struct NotWhole {};

// A whole number that the field's type holds. The description is any bytes in the user's cache: a
// fraction, a text or a number past the type's range is refused, never converted (converting 1e81 to
// an int is undefined, not merely wrong).
template <typename T>
T whole_at(const json& j, const char* key) {
  static_assert(std::is_integral_v<T>);
  const json& v = j.at(key);
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  // The unsigned case comes first because is_number_integer() is true for it too, and an inode
  // above the signed 64-bit range would not survive a read as int64. For an int field, 3000000000
  // is refused here, being more than 2147483647.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= most) return static_cast<T>(u);
  } else if (v.is_number_integer()) {
    const auto s = v.get<std::int64_t>();
    if (s >= 0 ? static_cast<std::uint64_t>(s) <= most
               : std::is_signed_v<T> && s >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
      return static_cast<T>(s);
  }
  throw NotWhole{};
}

bool is_scalar(const json& v) { return v.is_null() || v.is_boolean() || v.is_number() || v.is_string(); }

// The value at a path of keys (read in place, never copied), or none where the path leads nowhere.
const json* value_at(const json& data, const json& keys) {
  // The result points into `data` and lives only as long as it does. An empty path would give
  // `data` itself; resume_expect_error refuses such paths beforehand.
  const json* at = &data;
  for (const auto& key : keys) {
    if (!at->is_object() || !key.is_string()) return nullptr;
    auto it = at->find(key.get<std::string>());
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// Numbers compare by value (a zoom written as 1 and read as 1.0 is the same zoom); a value that is
// not there is null. Only plain values are expected, so nothing deep is ever compared.
bool same_value(const json* a, const json& b) {
  if (!a) return b.is_null();
  if (a->is_number() && b.is_number()) return a->get<double>() == b.get<double>();
  // An object or a list found where a plain value was expected is a mismatch at once, whatever it
  // holds.
  if (!is_scalar(*a)) return false;
  return *a == b;
}

}  // namespace

std::string resume_stem(const std::string& path) {
  // The digest comes as 64 lower-case hex digits, the form is_picture_file_name asks for.
  g_autofree char* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.c_str(), static_cast<gssize>(path.size()));
  return digest ? digest : "";
}

std::string resume_meta_text(const ResumeMeta& m) {
  // A path may hold bytes that are not UTF-8, on which dump() would throw by default. They are
  // replaced instead; the path read back then differs from the real one, so that picture is not
  // shown.
  return json{{"version", kMetaVersion}, {"path", m.path},       {"size", m.size},
              {"mtime_ns", m.mtime_ns}, {"width", m.width},     {"height", m.height},
              {"scale", m.scale},       {"languages", m.languages}, {"view", m.view},
              {"expect", m.expect},     {"device", m.device},   {"inode", m.inode},
              {"ctime_ns", m.ctime_ns}}
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<ResumeMeta> parse_resume_meta(const std::string& text) {
  // With false as its last argument, parse() answers a discarded value for broken text instead of
  // throwing, and that value is no object.
  json j = json::parse(text, nullptr, false);
  // a version of another type is another version (value() would throw on it)
  if (!j.is_object() || !j.contains("version") || !j["version"].is_number_integer() ||
      j["version"].get<std::int64_t>() != kMetaVersion)
    return std::nullopt;
  try {
    ResumeMeta m;
    m.path = j.at("path").get<std::string>();
    m.size = whole_at<std::int64_t>(j, "size");
    m.mtime_ns = whole_at<std::int64_t>(j, "mtime_ns");
    m.width = whole_at<int>(j, "width");
    m.height = whole_at<int>(j, "height");
    m.scale = whole_at<int>(j, "scale");
    m.languages = j.at("languages").get<std::string>();
    m.view = j.at("view").get<std::string>();
    m.expect = j.at("expect");
    m.device = whole_at<std::uint64_t>(j, "device");
    m.inode = whole_at<std::uint64_t>(j, "inode");
    m.ctime_ns = whole_at<std::int64_t>(j, "ctime_ns");
    // a picture is shown only while the data file restores its view: one without those values is refused
    if (m.path.empty() || m.width <= 0 || m.height <= 0 || m.scale <= 0 || m.expect.empty() || resume_expect_error(m.expect))
      return std::nullopt;
    return m;
  } catch (const json::exception&) {
    return std::nullopt;
  } catch (const NotWhole&) {
    return std::nullopt;
  }
}

// parse_resume_meta applies this check as well, so a list from the disk meets the same rules as
// one the reader sends. An empty list passes here, but is refused there.
std::optional<std::string> resume_expect_error(const json& expect) {
  if (!expect.is_array()) return "expect is not a list";
  if (expect.size() > kMaxExpectations) return "too many expectations";
  for (const auto& e : expect) {
    if (!e.is_array() || e.size() != 2) return "an expectation is not a pair";
    const json& keys = e[0];
    if (!keys.is_array() || keys.empty() || keys.size() > kMaxKeys) return "an expectation has no key path";
    for (const auto& k : keys)
      if (!k.is_string()) return "a key is not a text";
    if (!is_scalar(e[1])) return "an expected value is not a plain value";
  }
  return std::nullopt;
}

// The first difference found gives the reason. With page 12 expected, a data file holding 12 or
// 12.0 agrees and one holding 13 does not; an expected null also agrees with a key that is absent.
std::optional<std::string> resume_mismatch(const ResumeMeta& meta, const ResumeFacts& now, const json& data) {
  if (meta.size != now.size || meta.mtime_ns != now.mtime_ns) return "the file changed";
  if (meta.device != now.device || meta.inode != now.inode || meta.ctime_ns != now.ctime_ns) return "another file";
  if (meta.width != now.width || meta.height != now.height || meta.scale != now.scale) return "another window size";
  if (meta.languages != now.languages) return "other languages";
  if (!data.is_object()) return "no data file";
  for (const auto& e : meta.expect)
    if (!same_value(value_at(data, e[0]), e[1])) return "the data file restores another view";
  return std::nullopt;
}

std::vector<std::string> recent_paths(const json& data) {
  std::vector<std::string> out;
  if (!data.is_object()) return out;
  auto it = data.find("recents");
  if (it == data.end() || !it->is_array()) return out;
  // Entries without a text path are skipped; order and duplicates stay as they are.
  for (const auto& r : *it)
    if (r.is_object() && r.contains("path") && r["path"].is_string()) out.push_back(r["path"].get<std::string>());
  return out;
}

// `recents` must hold paths in the form of the descriptions, with links resolved, or wanted
// pictures would be deleted; prune_pictures converts them first.
std::vector<std::string> pictures_to_delete(const std::vector<KeptPicture>& kept, const std::vector<std::string>& recents,
                                            std::size_t keep) {
  const std::set<std::string> wanted(recents.begin(), recents.end());
  // These point into `kept`, which stays unchanged throughout.
  std::vector<const KeptPicture*> staying;
  std::vector<std::string> out;
  for (const auto& k : kept) {
    // The stem must also be the digest of the path, so a description lying under another
    // document's name goes.
    if (k.path.empty() || !wanted.count(k.path) || resume_stem(k.path) != k.stem)
      out.push_back(k.stem);
    else
      staying.push_back(&k);
  }
  std::sort(staying.begin(), staying.end(), [](const KeptPicture* a, const KeptPicture* b) { return a->taken > b->taken; });
  // With keep = 2 and times 10, 30 and 20, the order is 30, 20, 10 and the picture of time 10
  // goes.
  for (std::size_t i = keep; i < staying.size(); ++i) out.push_back(staying[i]->stem);
  return out;
}

// ---- The pictures' folder ------------------------------------------------------------------------

int open_picture_folder(const std::string& dir, bool create) {
  if (create) {
    g_autofree char* parent = g_path_get_dirname(dir.c_str());
    g_mkdir_with_parents(parent, 0700);
    // EEXIST says only that something has this name, perhaps a link; the open and the checks below
    // decide whether it is usable.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st{};
  // Type and owner are read from the descriptor, not the path, so what is checked is the very
  // folder used afterwards.
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  if ((st.st_mode & 07777) != 0700) fchmod(fd, 0700);
  return fd;
}

// For 64 digits followed by ".json.tmp-a1b2c3", the suffix "a1b2c3" is checked and cut off with
// its marker, which leaves ".json" for the last test.
bool is_picture_file_name(const std::string& name) {
  constexpr std::size_t kHex = 64;
  if (name.size() < kHex + 4) return false;
  for (std::size_t i = 0; i < kHex; ++i)
    if (!g_ascii_isxdigit(name[i]) || g_ascii_isupper(name[i])) return false;
  std::string rest = name.substr(kHex);
  const std::string tmp = ".tmp-";
  if (const auto at = rest.find(tmp); at != std::string::npos) {
    const std::string suffix = rest.substr(at + tmp.size());
    if (suffix.size() != 6 || !std::all_of(suffix.begin(), suffix.end(), [](char c) { return g_ascii_isalnum(c); }))
      return false;
    rest = rest.substr(0, at);
  }
  return rest == ".png" || rest == ".json";
}

std::optional<std::string> read_file_at(int dirfd, const std::string& name, std::size_t limit) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could refuse it.
  const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= limit) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // An end of file before the expected size means the file shrank: the answer is then none,
      // not a partial content.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // a file that grew meanwhile is read up to the size it had, never past the limit
    if (got == bytes.size()) out = std::move(bytes);
  }
  close(fd);
  return out;
}

bool write_file_at(int dirfd, const std::string& name, const std::string& bytes) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Only a temporary name already in use leads to another try; any other failure to create the
  // file ends the call.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string tmp = name + ".tmp-";
    for (int i = 0; i < 6; ++i) tmp += kLetters[g_random_int_range(0, 36)];
    // O_EXCL makes the call fail on an existing name, so nothing already there is opened or
    // overwritten.
    const int fd = openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    std::size_t put = 0;
    bool ok = true;
    while (ok && put < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes counts as a failure, or the loop might never end.
      ok = n > 0;
      if (ok) put += static_cast<std::size_t>(n);
    }
    // The bytes are flushed before the rename, so the final name does not come to stand for
    // content not yet on the disk.
    ok = ok && fsync(fd) == 0;
    // close() stands first so that it runs even after an earlier failure.
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) == 0;
    // On failure the temporary goes, and an older file under `name` keeps its content.
    if (!ok) unlinkat(dirfd, tmp.c_str(), 0);
    return ok;
  }
  return false;
}

std::vector<std::string> folder_names(int dirfd) {
  std::vector<std::string> names;
  // closedir() closes the descriptor it was given, so the listing gets a duplicate and the
  // caller's stays open.
  const int copy = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* listing = fdopendir(copy);
  if (!listing) {
    close(copy);
    return names;
  }
  // A duplicate shares its read position with the original; without this, a second listing of the
  // same folder would start where the first ended.
  rewinddir(listing);
  while (const dirent* entry = readdir(listing)) {
    const std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(listing);
  return names;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& head) {
  static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes reach just past the height: signature in 0–7, chunk length in 8–11, "IHDR" in 12–15,
  // width in 16–19, height in 20–23.
  if (head.size() < 24 || head.compare(0, 8, reinterpret_cast<const char*>(kSignature), 8) != 0 ||
      head.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  auto be32 = [&](std::size_t at) {
    // Each byte goes through unsigned char, since a signed char of 0x80 or more would fill the
    // upper bits with ones. The bytes 00 00 05 00 give 1280.
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(head[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + 3]));
  };
  return std::make_pair(be32(16), be32(20));
}

}  // namespace lectorn
