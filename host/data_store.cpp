#include "data_store.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge_args.h"
#include "identity.h"

namespace lectorn {
namespace {

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home);
  struct passwd pw, *result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir && *result->pw_dir)
    return std::string(result->pw_dir);
  return std::nullopt;
}

std::string parent_dir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p; what it makes is the user's alone (0700), an existing directory is left as it is.
// Answers 0 or an errno.
int make_dirs(const std::string& dir) {
  if (dir.empty()) return 0;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  int err = make_dirs(parent_dir(dir));
  if (err != 0) return err;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Nobody's reading positions and settings come near this; a larger file is not read into memory.
constexpr std::uint64_t kMaxDataFileSize = 64u << 20;

// Ok: read whole. Missing: no data file. Failed: a data file that cannot be read (err says why).
// Unfit: something that is no data file (a FIFO, a device, a socket) or is too large to read.
enum class Read { Ok, Missing, Failed, Unfit };

Read read_data_file(const std::string& path, std::string& out, int& err) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    err = errno;
    return err == ENOENT ? Read::Missing : Read::Failed;
  }
  // A directory is no text to set aside, and nothing can be saved in its place.
  if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
    return Read::Failed;
  }
  // Special files are not even opened: opening some of them has effects.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxDataFileSize) return Read::Unfit;
  // Non-blocking, in case a FIFO took the file's place since.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    err = errno;
    return err == ENOENT ? Read::Missing : Read::Failed;
  }
  Read result = Read::Ok;
  if (fstat(fd, &st) != 0) {
    err = errno;
    result = Read::Failed;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
    result = Read::Failed;
  } else if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxDataFileSize) {
    result = Read::Unfit;
  }
  out.clear();
  char buf[65536];
  while (result == Read::Ok) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      result = Read::Failed;
    } else if (n == 0) {
      break;
    } else if (out.size() + static_cast<size_t>(n) > kMaxDataFileSize) {
      result = Read::Unfit;  // it grew while being read
    } else {
      out.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return result;
}

// Set when a load found a data file it could not read; saves are refused until a load reads one
// (or finds none), so that the file is never replaced by a store that does not hold its content.
bool unreadable_at_load = false;

bool write_all(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Renames an unusable data file aside under a name that no earlier set-aside file has.
void set_aside(const std::string& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string base = path + ".broken-" + stamp;
  std::string target = base;
  struct stat st;
  for (int i = 1; lstat(target.c_str(), &st) == 0; ++i) target = base + "-" + std::to_string(i);
  if (std::rename(path.c_str(), target.c_str()) == 0)
    std::fprintf(stderr, "lectorn: unreadable data file kept as %s\n", terminal_text(target).c_str());
}

// A save cut short (the program killed between writing and renaming) leaves its temporary file
// behind. Those of processes that are gone are removed; a live writer's file is left alone.
void remove_stale_temporaries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  static const std::string prefix = ".data.json.", suffix = ".tmp";
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dot = middle.find('.');
    if (dot == 0 || dot == std::string::npos || middle.find_first_not_of("0123456789.") != std::string::npos) continue;
    const long pid = std::strtol(middle.substr(0, dot).c_str(), nullptr, 10);
    if (pid <= 0 || pid == getpid()) continue;
    const bool gone = kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (gone) unlinkat(dirfd(d), name.c_str(), 0);
  }
  closedir(d);
}

// Whether the reader can parse the text. JSON allows an escaped lone surrogate ("\ud800"), which
// the reader reads without complaint but the JSON library here refuses; such escapes are checked
// as if they were U+FFFD, so that one odd name does not get the whole file set aside.
bool is_json(const std::string& text) {
  if (nlohmann::json::accept(text)) return true;
  std::string checked = text;
  bool changed = false;
  for (size_t i = 0; i + 1 < checked.size(); ++i) {
    if (checked[i] != '\\') continue;
    if (checked[i + 1] == 'u' && i + 5 < checked.size() && g_ascii_isxdigit(checked[i + 2]) &&
        g_ascii_isxdigit(checked[i + 3]) && g_ascii_isxdigit(checked[i + 4]) && g_ascii_isxdigit(checked[i + 5])) {
      const unsigned code = static_cast<unsigned>(std::strtoul(checked.substr(i + 2, 4).c_str(), nullptr, 16));
      if (code >= 0xD800 && code <= 0xDFFF) {
        checked.replace(i + 2, 4, "FFFD");
        changed = true;
      }
      i += 5;
    } else {
      ++i;  // the escaped character, which may itself be a backslash
    }
  }
  return changed && nlohmann::json::accept(checked);
}

}  // namespace

std::optional<std::string> app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    auto home = home_dir();
    if (!home) return std::nullopt;
    base = *home + "/.local/share";
  }
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + kIdentifier;
}

std::string data_file() {
  auto dir = app_data_dir();
  if (!dir) panic("failed to resolve app data directory");
  return *dir + "/data.json";
}

int make_app_data_dir() {
  auto dir = app_data_dir();
  return dir ? make_dirs(*dir) : ENOENT;
}

void ensure_data_migrated() {
  struct stat st;
  (void)stat(data_file().c_str(), &st);
}

bool data_text_usable(const std::string& text) {
  // The reader's parser refuses a byte-order mark, which the check here would pass over.
  static const std::string bom = "\xEF\xBB\xBF";
  // a save sends the data inside the message's arguments: one level deeper
  return text.compare(0, bom.size(), bom) != 0 && g_utf8_validate_len(text.data(), text.size(), nullptr) &&
         !nests_deeper_than(text, kMaxArgsDepth - 1) && is_json(text);
}

Outcome load_data() {
  ensure_data_migrated();
  const std::string path = data_file();
  remove_stale_temporaries(parent_dir(path));
  std::string text;
  int err = 0;
  const Read read = read_data_file(path, text, err);
  unreadable_at_load = read == Read::Failed;
  if (read == Read::Failed) return Outcome::error(os_error_text(err));
  if (read == Read::Missing) return Outcome::json("\"\"");
  if (read != Read::Ok || !data_text_usable(text)) {
    set_aside(path);
    return Outcome::json("\"\"");
  }
  return Outcome::json(nlohmann::json(text).dump());
}

Outcome save_data(const std::string& content) {
  ensure_data_migrated();
  if (unreadable_at_load) return Outcome::error("the data file could not be read; it is left as it is");
  std::string path = data_file();
  // A data file that is a link (into a synchronised folder, say) is replaced where the link
  // points, so that the link stays and its target is never left stale.
  struct stat link{};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* target = realpath(path.c_str(), nullptr);
    struct stat st{};
    const bool usable = target && stat(target, &st) == 0 && S_ISREG(st.st_mode);
    if (usable) path = target;
    std::free(target);
    if (!usable) return Outcome::error("the data file is a link to no regular file; it is left as it is");
  }
  const std::string dir = parent_dir(path);
  if (int err = make_dirs(dir)) return Outcome::error(os_error_text(err));
  // The user's alone, or stricter when the user made the file so.
  mode_t mode = 0600;
  struct stat old;
  if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode &= old.st_mode;

  static unsigned counter = 0;
  const std::string tmp = dir + "/.data.json." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Outcome::error(os_error_text(errno));
  int err = 0;
  if (!write_all(fd, content) || fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    return Outcome::error(os_error_text(err));
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)fsync(dfd);
    close(dfd);
  }
  return Outcome::json("null");
}

}  // namespace lectorn
