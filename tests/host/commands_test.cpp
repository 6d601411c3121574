#include <gtest/gtest.h>

#include "commands.h"
#include "paths.h"
#include "test_support.h"

namespace lectorn {
namespace {

using nlohmann::json;
using test::TempDir;
using test::write_file;

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(dir.path().c_str(), 0755);
    write_file(dir / "doc.pdf", "%PDF-1.4\n0123456789");
    write_file(dir / "upper.PDF", "plain text, not a pdf");
    write_file(dir / "magic.dat", "%PDF-1.7 body");
    write_file(dir / "four.dat", "%PDF");
    write_file(dir / "empty.txt", "");
    mkdir((dir / "folder.pdf").c_str(), 0755);
  }

  Outcome run(const std::string& name, const json& args = json::object()) {
    return run_host_command(state, name, args);
  }

  // Fetches the bytes behind a read_pdf_bytes answer the way the app scheme does.
  std::string fetch_bytes(const Outcome& answer) {
    const std::string url = json::parse(answer.value).get<std::string>();
    const std::string prefix = "lectorn://app/.host/bytes/";
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    auto file = state.byte_tokens.take(url.substr(prefix.size()));
    if (!file) return "<no file>";
    std::string bytes;
    int err = 0;
    EXPECT_TRUE(read_range(file->fd, 0, file->size, bytes, err));
    close(file->fd);
    return bytes;
  }

  TempDir dir;
  LaunchPdf launch;
  HostState state{launch};
};

TEST_F(CommandsTest, ReadPdfBytesFollowsThePdfTest) {
  const std::pair<std::string, std::string> readable[] = {
      {"doc.pdf", "%PDF-1.4\n0123456789"},
      {"upper.PDF", "plain text, not a pdf"},  // the extension decides
      {"magic.dat", "%PDF-1.7 body"},
  };
  for (const auto& [name, bytes] : readable) {
    Outcome answer = run("read_pdf_bytes", {{"path", dir / name}});
    ASSERT_TRUE(answer.ok) << name << ": " << answer.value;
    EXPECT_EQ(fetch_bytes(answer), bytes) << name;
  }
  for (const char* name : {"four.dat", "folder.pdf", "missing.pdf", "empty.txt"}) {
    Outcome answer = run("read_pdf_bytes", {{"path", dir / name}});
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "not a pdf file") << name;
  }
}

TEST_F(CommandsTest, ByteAnswersAreServedOnce) {
  Outcome answer = run("read_pdf_bytes", {{"path", dir / "doc.pdf"}});
  ASSERT_TRUE(answer.ok);
  const std::string url = json::parse(answer.value).get<std::string>();
  const std::string token = url.substr(url.rfind('/') + 1);
  auto first = state.byte_tokens.take(token);
  ASSERT_TRUE(first);
  close(first->fd);
  EXPECT_FALSE(state.byte_tokens.take(token));
  // Unfetched answers do not pile up.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(run("read_pdf_bytes", {{"path", dir / "doc.pdf"}}).ok);
  EXPECT_LE(state.byte_tokens.size(), 4u);
}

TEST_F(CommandsTest, UnreadablePdfAnswersPermissionDenied) {
  write_file(dir / "locked.pdf", "%PDF-1.4");
  chmod((dir / "locked.pdf").c_str(), 0);
  write_file(dir / "locked.dat", "%PDF-1.4");
  chmod((dir / "locked.dat").c_str(), 0);
  const std::string a = dir / "locked.pdf", b = dir / "locked.dat";
  const std::string answers = test::run_unprivileged([&] {
    LaunchPdf l;
    HostState s{l};
    return run_host_command(s, "read_pdf_bytes", {{"path", a}}).value + "|" +
           run_host_command(s, "read_pdf_bytes", {{"path", b}}).value + "|" +
           run_host_command(s, "pdf_open", {{"path", a}}).value;
  });
  EXPECT_EQ(answers, "Permission denied (os error 13)|not a pdf file|Permission denied (os error 13)");
}

TEST_F(CommandsTest, PdfFileSizeMeasuresAnyRegularFile) {
  EXPECT_EQ(run("pdf_file_size", {{"path", dir / "empty.txt"}}).value, "0");
  EXPECT_EQ(run("pdf_file_size", {{"path", dir / "upper.PDF"}}).value, "21");
  for (const char* name : {"missing.pdf", "folder.pdf"}) {
    Outcome answer = run("pdf_file_size", {{"path", dir / name}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "file not found");
  }
}

TEST_F(CommandsTest, PathWithNulByteNamesNoFile) {
  // The system would stop reading the name at the NUL and reach empty.txt, which is no PDF.
  const std::string path = dir / "empty.txt" + std::string("\0.pdf", 5);
  const std::pair<const char*, const char*> cases[] = {
      {"read_pdf_bytes", "not a pdf file"},
      {"pdf_open", "not a pdf file"},
      {"pdf_file_size", "file not found"},
  };
  for (const auto& [command, error] : cases) {
    Outcome answer = run(command, {{"path", path}});
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value, error) << command;
  }
}

TEST_F(CommandsTest, OpenDocumentsAnswerRangesFromTheOpenedVersion) {
  Outcome opened = run("pdf_open", {{"path", dir / "doc.pdf"}});
  ASSERT_TRUE(opened.ok) << opened.value;
  const json info = json::parse(opened.value);
  EXPECT_EQ(info["size"], 19);
  const std::int64_t handle = info["handle"];

  // The file is replaced on disk; the open document still reads the old bytes.
  write_file(dir / "replacement", "something else entirely");
  ASSERT_EQ(rename((dir / "replacement").c_str(), (dir / "doc.pdf").c_str()), 0);
  auto doc = state.documents.find(handle);
  ASSERT_TRUE(doc);
  std::string bytes;
  int err = 0;
  ASSERT_TRUE(read_range(doc->fd, 9, 13, bytes, err));
  EXPECT_EQ(bytes, "0123");
  EXPECT_FALSE(read_range(doc->fd, 15, 25, bytes, err));  // beyond the end

  EXPECT_EQ(run("pdf_close", {{"handle", handle}}).value, "null");
  EXPECT_FALSE(state.documents.find(handle));
  EXPECT_EQ(run("pdf_close", {{"handle", 12345}}).value, "null");  // unknown handles are ignored

  EXPECT_EQ(run("pdf_open", {{"path", dir / "four.dat"}}).value, "not a pdf file");
}

TEST_F(CommandsTest, OpenDocumentsAreCappedClosingTheOldest) {
  std::vector<std::int64_t> handles;
  for (int i = 0; i < 10; ++i) handles.push_back(json::parse(run("pdf_open", {{"path", dir / "doc.pdf"}}).value)["handle"]);
  EXPECT_EQ(state.documents.size(), 8u);
  EXPECT_FALSE(state.documents.find(handles[0]));
  EXPECT_FALSE(state.documents.find(handles[1]));
  EXPECT_TRUE(state.documents.find(handles[2]));
  EXPECT_TRUE(state.documents.find(handles[9]));
}

TEST_F(CommandsTest, WrongArgumentsAreRefusedBeforeTheCommandRuns) {
  const std::tuple<const char*, json, const char*> cases[] = {
      {"save_data", json::object(), "invalid args: content"},
      {"save_data", {{"content", 42}}, "invalid args: content"},
      {"read_pdf_bytes", {{"file", "x"}}, "invalid args: path"},
      {"pdf_file_size", {{"path", nullptr}}, "invalid args: path"},
      {"pdf_open", json::array(), "invalid args: path"},
      {"pdf_close", {{"handle", "1"}}, "invalid args: handle"},
      {"pdf_close", {{"handle", 1.5}}, "invalid args: handle"},
      {"no_such_command", json::object(), "not allowed: no_such_command"},
  };
  for (const auto& [name, args, error] : cases) {
    Outcome answer = run(name, args);
    EXPECT_FALSE(answer.ok) << name << " " << args.dump();
    EXPECT_EQ(answer.value, error) << name << " " << args.dump();
  }
}

TEST_F(CommandsTest, TakeLaunchPdfAnswersOnce) {
  launch.offer("/tmp/a b.pdf");
  EXPECT_EQ(run("take_launch_pdf").value, "\"/tmp/a b.pdf\"");
  EXPECT_EQ(run("take_launch_pdf").value, "null");
}

TEST_F(CommandsTest, FifosAndLinksThatLeadNowhereAreRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0644), 0);
  ASSERT_EQ(symlink((dir / "pipe.pdf").c_str(), (dir / "to-pipe.pdf").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nowhere.pdf").c_str(), (dir / "dangling.pdf").c_str()), 0);
  ASSERT_EQ(symlink((dir / "loop.pdf").c_str(), (dir / "loop.pdf").c_str()), 0);
  // Nobody ever writes to the pipe: a blocking open or read would hang here.
  for (const char* name : {"pipe.pdf", "to-pipe.pdf", "dangling.pdf", "loop.pdf"}) {
    EXPECT_FALSE(is_pdf_file(dir / name)) << name;
    EXPECT_EQ(run("read_pdf_bytes", {{"path", dir / name}}).value, "not a pdf file") << name;
    EXPECT_EQ(run("pdf_open", {{"path", dir / name}}).value, "not a pdf file") << name;
    EXPECT_EQ(run("pdf_file_size", {{"path", dir / name}}).value, "file not found") << name;
  }
  OpenFile file;
  std::string error;
  EXPECT_FALSE(open_pdf(dir / "pipe.pdf", file, error));
}

}  // namespace
}  // namespace lectorn
