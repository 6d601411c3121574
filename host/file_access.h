// Reading PDFs for the reader: sizes, documents kept open by handle, one-shot byte answers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "errors.h"

namespace lectorn {

// The size in bytes of a regular file (links followed), or "file not found".
Outcome pdf_file_size(const std::string& path);

// An open, read-only descriptor and the file's size when it was opened.
struct OpenFile {
  int fd = -1;
  std::uint64_t size = 0;
};

// Opens a path that passes is_pdf_file. Error texts: "not a pdf file", or the system's text.
bool open_pdf(const std::string& path, OpenFile& out, std::string& error);

// Documents opened by path, one descriptor each, so every byte range comes from the same version
// of the file. At most `limit` stay open: opening one more closes the oldest.
class DocumentTable {
 public:
  explicit DocumentTable(std::size_t limit = 8) : limit_(limit) {}
  ~DocumentTable();
  DocumentTable(const DocumentTable&) = delete;
  DocumentTable& operator=(const DocumentTable&) = delete;

  // Answers {"handle": N, "size": S} or an error text.
  Outcome open(const std::string& path);
  void close(std::int64_t handle);
  std::optional<OpenFile> find(std::int64_t handle) const;
  std::size_t size() const { return docs_.size(); }

 private:
  std::size_t limit_;
  std::int64_t next_ = 1;
  std::map<std::int64_t, OpenFile> docs_;  // handles grow, so the first entry is the oldest
};

// Byte answers waiting to be fetched once through the app scheme. At most `limit` wait; a newer
// one pushes out the oldest.
class ByteTokens {
 public:
  explicit ByteTokens(std::size_t limit = 4) : limit_(limit) {}
  ~ByteTokens();
  ByteTokens(const ByteTokens&) = delete;
  ByteTokens& operator=(const ByteTokens&) = delete;

  // Opens the PDF and answers the token under which its bytes wait, or an error text.
  Outcome add(const std::string& path);
  // Hands the waiting file over (the caller closes it) and forgets the token.
  std::optional<OpenFile> take(const std::string& token);
  std::size_t size() const { return order_.size(); }

 private:
  std::size_t limit_;
  std::map<std::string, OpenFile> files_;
  std::deque<std::string> order_;
};

// Reads exactly [begin, end) with pread; false on a read error or a short file.
bool read_range(int fd, std::uint64_t begin, std::uint64_t end, std::string& out, int& err);

}  // namespace lectorn
