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

bool open_pdf(const std::string& path, OpenFile& out, std::string& error, const std::function<void()>& after_check) {
  error = "not a pdf file";
  // A NUL byte ends the name for the system, so the file opened would not be the one named.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Special files are not opened at all (opening some has effects); the test that counts is made
  // on what is opened below.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Non-blocking, so that a FIFO or device put in the file's place meanwhile cannot stall the host.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A file named as a PDF that cannot be opened answers why; anything else is no PDF.
    if (has_pdf_extension(path)) error = os_error_text(errno);
    return false;
  }
  if (!is_pdf_descriptor(fd, path) || fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  error.clear();
  if (after_check) after_check();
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
  while (docs_.size() >= limit_) {
    auto oldest = docs_.begin();
    if (oldest != docs_.end() && oldest->first == shown_) ++oldest;
    if (oldest == docs_.end()) break;
    close(oldest->first);
  }
  const std::int64_t handle = next_++;
  docs_[handle] = file;
  return Outcome::json(nlohmann::json{{"handle", handle}, {"size", file.size}}.dump());
}

void DocumentTable::close(std::int64_t handle) {
  auto it = docs_.find(handle);
  if (it == docs_.end()) return;
  ::close(it->second.fd);
  docs_.erase(it);
  if (handle == shown_) shown_ = 0;
}

std::optional<OpenFile> DocumentTable::find(std::int64_t handle) const {
  auto it = docs_.find(handle);
  if (it == docs_.end()) return std::nullopt;
  return it->second;
}

std::optional<OpenFile> DocumentTable::duplicate(std::int64_t handle, int& err) const {
  err = 0;
  auto it = docs_.find(handle);
  if (it == docs_.end()) return std::nullopt;
  OpenFile copy = it->second;
  copy.fd = fcntl(it->second.fd, F_DUPFD_CLOEXEC, 0);
  if (copy.fd < 0) {
    err = errno;
    return std::nullopt;
  }
  return copy;
}

void ReadLimiter::submit(std::function<void()> start) {
  if (running_ >= limit_) {
    waiting_.push_back(std::move(start));
    return;
  }
  ++running_;
  start();
}

void ReadLimiter::done() {
  if (running_ > 0) --running_;
  while (running_ < limit_ && !waiting_.empty()) {
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    next();
  }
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
