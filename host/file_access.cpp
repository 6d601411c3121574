#include "file_access.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"

namespace lectorn {

Outcome pdf_file_size(const std::string& path) {
  struct stat st;
  if (path.find('\0') != std::string::npos || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Outcome::error("file not found");
  return Outcome::json(std::to_string(static_cast<std::uint64_t>(st.st_size)));
}

bool open_pdf(const std::string& path, OpenFile& out, std::string& error) {
  if (!is_pdf_file(path)) {
    error = "not a pdf file";
    return false;
  }
  // Non-blocking, so that a FIFO or device put in the file's place after the test cannot stall
  // the host; what was opened must still be a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = os_error_text(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = os_error_text(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a pdf file";
    ::close(fd);
    return false;
  }
  // Reads of regular files never block anyway; the flag would only confuse later readers.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out = {fd, static_cast<std::uint64_t>(st.st_size)};
  return true;
}

bool read_range(int fd, std::uint64_t begin, std::uint64_t end, std::string& out, int& err) {
  out.assign(static_cast<std::size_t>(end - begin), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = pread(fd, &out[done], out.size() - done, static_cast<off_t>(begin + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return false;
    }
    if (n == 0) {
      err = 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

DocumentTable::~DocumentTable() {
  for (auto& [handle, file] : docs_) ::close(file.fd);
}

Outcome DocumentTable::open(const std::string& path) {
  OpenFile file;
  std::string error;
  if (!open_pdf(path, file, error)) return Outcome::error(error);
  while (!docs_.empty() && docs_.size() >= limit_) close(docs_.begin()->first);
  const std::int64_t handle = next_++;
  docs_[handle] = file;
  return Outcome::json(nlohmann::json{{"handle", handle}, {"size", file.size}}.dump());
}

void DocumentTable::close(std::int64_t handle) {
  auto it = docs_.find(handle);
  if (it == docs_.end()) return;
  ::close(it->second.fd);
  docs_.erase(it);
}

std::optional<OpenFile> DocumentTable::find(std::int64_t handle) const {
  auto it = docs_.find(handle);
  if (it == docs_.end()) return std::nullopt;
  return it->second;
}

ByteTokens::~ByteTokens() {
  for (auto& [token, file] : files_) ::close(file.fd);
}

Outcome ByteTokens::add(const std::string& path) {
  OpenFile file;
  std::string error;
  if (!open_pdf(path, file, error)) return Outcome::error(error);
  while (!order_.empty() && order_.size() >= limit_) {
    auto old = take(order_.front());
    if (old) ::close(old->fd);
  }
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    g_snprintf(part, sizeof part, "%08x", g_random_int());
    token += part;
  }
  files_[token] = file;
  order_.push_back(token);
  return Outcome::json(nlohmann::json(token).dump());
}

std::optional<OpenFile> ByteTokens::take(const std::string& token) {
  auto it = files_.find(token);
  if (it == files_.end()) return std::nullopt;
  OpenFile file = it->second;
  files_.erase(it);
  for (auto o = order_.begin(); o != order_.end(); ++o) {
    if (*o == token) {
      order_.erase(o);
      break;
    }
  }
  return file;
}

}  // namespace lectorn
