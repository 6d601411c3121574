#include <gtest/gtest.h>

#include <cstdio>

#include "commands.h"
#include "file_access.h"
#include "test_support.h"

namespace lectorn {
namespace {

using nlohmann::json;
using test::TempDir;
using test::write_file;

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "magic.dat", "%PDF-1.7 body");
    write_file(dir / "doc.pdf", "%PDF-1.4 doc");
    write_file(dir / "secret.txt", "secret, not a pdf");
  }

  std::string read_all(const OpenFile& file) {
    std::string bytes;
    int err = 0;
    if (!read_range(file.fd, 0, file.size, bytes, err)) return "<read failed>";
    return bytes;
  }

  TempDir dir;
};

// The file is replaced by one that is no PDF between the check and the read: what is read is the
// file that was checked, or nothing.
TEST_F(FileAccessTest, FileSwappedAfterTheCheckIsNeverRead) {
  const std::pair<const char*, const char*> cases[] = {
      {"magic.dat", "%PDF-1.7 body"},  // a PDF by its first bytes
      {"doc.pdf", "%PDF-1.4 doc"},     // a PDF by its name
  };
  for (const auto& [name, original] : cases) {
    SCOPED_TRACE(name);
    write_file(dir / "swap.txt", "secret, not a pdf");
    const std::string path = dir / name;
    OpenFile file;
    std::string error;
    const bool opened = open_pdf(path, file, error, [&] {
      ASSERT_EQ(std::rename((dir / "swap.txt").c_str(), path.c_str()), 0);
    });
    if (opened) {
      EXPECT_EQ(read_all(file), original);
      close(file.fd);
    } else {
      EXPECT_EQ(error, "not a pdf file");
    }
    write_file(path, original);
  }
}

// No descriptor the host keeps for the reader leaks into a program it starts.
TEST_F(FileAccessTest, DescriptorsAreCloseOnExec) {
  auto cloexec = [](int fd) { return fd >= 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; };
  OpenFile file;
  std::string error;
  ASSERT_TRUE(open_pdf(dir / "magic.dat", file, error)) << error;
  EXPECT_TRUE(cloexec(file.fd));
  close(file.fd);

  DocumentTable documents;
  const std::int64_t handle = json::parse(documents.open(dir / "doc.pdf").value)["handle"];
  ASSERT_TRUE(documents.find(handle));
  EXPECT_TRUE(cloexec(documents.find(handle)->fd));
  int err = 0;
  auto copy = documents.duplicate(handle, err);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(cloexec(copy->fd));
  // The duplicate reads on after the document is closed.
  documents.close(handle);
  EXPECT_EQ(read_all(*copy), "%PDF-1.4 doc");
  close(copy->fd);
  EXPECT_FALSE(documents.duplicate(handle, err));
  EXPECT_EQ(err, 0);

  ByteTokens tokens;
  const std::string token = json::parse(tokens.add(dir / "doc.pdf").value);
  auto waiting = tokens.take(token);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(cloexec(waiting->fd));
  close(waiting->fd);
}

// The limit of open documents makes room by closing others, never the document on screen.
TEST_F(FileAccessTest, OpenDocumentsLimitKeepsTheShownDocument) {
  LaunchPdf launch;
  HostState state{launch};
  auto open = [&] { return json::parse(run_host_command(state, "pdf_open", {{"path", dir / "doc.pdf"}}).value)["handle"].get<std::int64_t>(); };
  const std::int64_t shown = open();
  EXPECT_EQ(run_host_command(state, "pdf_shown", {{"handle", shown}}).value, "null");
  std::vector<std::int64_t> later;
  for (int i = 0; i < 12; ++i) later.push_back(open());
  EXPECT_EQ(state.documents.size(), 8u);
  EXPECT_TRUE(state.documents.find(shown));
  // The others went oldest first.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(bool(state.documents.find(later[i])), i >= 5) << i;

  // Once the shown document is closed, or another is shown, the oldest goes again.
  const std::int64_t next = later.back();
  EXPECT_EQ(run_host_command(state, "pdf_shown", {{"handle", next}}).value, "null");
  open();
  EXPECT_FALSE(state.documents.find(shown));
  EXPECT_TRUE(state.documents.find(next));
  EXPECT_EQ(run_host_command(state, "pdf_shown", {{"handle", "x"}}).value, "invalid args: handle");
}

// At most `limit` range reads run; the others start in order as running ones end.
TEST(ReadLimiterTest, RangeReadsInFlightAreBounded) {
  ReadLimiter limiter(2);
  std::vector<int> started;
  for (int i = 0; i < 5; ++i) limiter.submit([&started, i] { started.push_back(i); });
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
  EXPECT_EQ(limiter.running(), 2u);
  EXPECT_EQ(limiter.waiting(), 3u);
  limiter.done();
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
  limiter.done();
  limiter.done();
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(limiter.running(), 2u);
  limiter.done();
  limiter.done();
  EXPECT_EQ(limiter.running(), 0u);
  EXPECT_EQ(limiter.waiting(), 0u);
  // A read that ends at once, inside its start, frees its place before the next is taken up.
  limiter.submit([&] { limiter.done(); });
  EXPECT_EQ(limiter.running(), 0u);
}

}  // namespace
}  // namespace lectorn
