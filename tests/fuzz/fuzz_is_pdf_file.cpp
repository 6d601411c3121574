// The PDF test guards every file the host hands to the reader, so a wrong "yes" serves a file that
// is not a PDF. Each input is tried two ways:
//   - as a file: the first byte gives the length of a file name taken from the next bytes, the rest
//     is the content; the file is written into a private folder and the answer must follow the rule
//     (".pdf" ending in any case, not a leading dot, or content that begins with "%PDF-");
//   - as a path text, unchanged: whatever it names, a path with a NUL byte names no file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "paths.h"

namespace {

char folder_name[] = "/tmp/lectorn-fuzz-XXXXXX";

const char* folder() {
  static const bool made = [] {
    if (!mkdtemp(folder_name)) std::abort();
    std::atexit([] { rmdir(folder_name); });
    return true;
  }();
  (void)made;
  return folder_name;
}

bool ends_in_pdf(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot != 4) return false;
  const char* ext = name.c_str() + dot + 1;
  return (ext[0] | 0x20) == 'p' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'f';
}

void try_as_file(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t name_len = std::min<std::size_t>(data[0] % 64, size - 1);
  std::string name(reinterpret_cast<const char*>(data + 1), name_len);
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string content(reinterpret_cast<const char*>(data + 1 + name_len), size - 1 - name_len);

  const std::string path = std::string(folder()) + "/" + name;
  // The system sees the name only up to a NUL byte; that is the file that gets created.
  const std::string created = path.c_str();
  const bool has_nul = created.size() != path.size();
  const int fd = open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {  // ".", "..", the folder itself or an empty name
    (void)lectorn::is_pdf_file(path);
    return;
  }
  const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);

  const bool answer = lectorn::is_pdf_file(path);
  const std::string last = path.substr(path.find_last_of('/') + 1);
  const bool expected =
      !has_nul && (ends_in_pdf(last) || (content.size() >= 5 && std::memcmp(content.data(), "%PDF-", 5) == 0));
  unlink(created.c_str());
  if (written && answer != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try_as_file(data, size);

  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool answer = lectorn::is_pdf_file(text);
  if (answer && text.find('\0') != std::string::npos) std::abort();
  return 0;
}
