#include "data_store.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

// mkdir -p with 0777 before the umask; an existing directory is fine. Answers 0 or an errno.
int make_dirs(const std::string& dir) {
  if (dir.empty()) return 0;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  int err = make_dirs(parent_dir(dir));
  if (err != 0) return err;
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
}

enum class Read { Ok, Missing, Failed };

Read read_whole(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Read::Missing : Read::Failed;
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return Read::Failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return Read::Ok;
}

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
    std::fprintf(stderr, "lectorn: unreadable data file kept as %s\n", target.c_str());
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

void ensure_data_migrated() {
  struct stat st;
  (void)stat(data_file().c_str(), &st);
}

std::string load_data() {
  ensure_data_migrated();
  const std::string path = data_file();
  std::string text;
  if (read_whole(path, text) != Read::Ok) return {};
  const bool usable = g_utf8_validate_len(text.data(), text.size(), nullptr) &&
                      nlohmann::json::accept(text);
  if (!usable) {
    set_aside(path);
    return {};
  }
  return text;
}

Outcome save_data(const std::string& content) {
  ensure_data_migrated();
  const std::string path = data_file();
  const std::string dir = parent_dir(path);
  if (int err = make_dirs(dir)) return Outcome::error(os_error_text(err));

  static unsigned counter = 0;
  const std::string tmp = dir + "/.data.json." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
