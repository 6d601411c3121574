// Reading PDFs for the reader: sizes, documents kept open by handle, one-shot byte answers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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

// Opens a path and keeps it open only when what was opened passes the PDF test (is_pdf_file's
// rules, made on the descriptor), so that a file put in its place after the test is never read.
// Error texts: "not a pdf file", or the system's text when a file named as a PDF cannot be opened.
// `after_check` (for tests) runs once the file has been found to be a PDF.
bool open_pdf(const std::string& path, OpenFile& out, std::string& error, const std::function<void()>& after_check = {});

// Documents opened by path, one descriptor each, so every byte range comes from the same version
// of the file. At most `limit` stay open: opening one more closes the oldest one that is not on
// screen.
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
  // A duplicate of a document's descriptor, for a read that may outlive the document's close;
  // none for an unknown handle (err 0) or when the system refuses one (err its errno).
  std::optional<OpenFile> duplicate(std::int64_t handle, int& err) const;
  // Names the document on screen, which the limit never closes.
  void set_shown(std::int64_t handle) { shown_ = handle; }
  std::size_t size() const { return docs_.size(); }

 private:
  std::size_t limit_;
  std::int64_t next_ = 1;
  std::int64_t shown_ = 0;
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

// Range reads: at most `limit` run at once, the others wait in the order they came. Used on the
// main thread only.
class ReadLimiter {
 public:
  explicit ReadLimiter(std::size_t limit = 4) : limit_(limit) {}
  // Runs `start` now when fewer than `limit` reads run, or later, from done(). Every started read
  // calls done() once when it has ended.
  void submit(std::function<void()> start);
  void done();
  std::size_t running() const { return running_; }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  std::size_t limit_;
  std::size_t running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

// Reads exactly [begin, end) with pread; false on a read error or a short file.
bool read_range(int fd, std::uint64_t begin, std::uint64_t end, std::string& out, int& err);

}  // namespace lectorn
