// The preview helper itself (lectorn-preview), run on the test fixtures: what it reads of a file and
// how it draws a picture enlarged on the page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct HelperAnswer {
  bool ended = false;
  int status = -1;
  std::string out;
  long max_rss_kib = 0;
};

/** Runs the preview helper with `args` and `input` (a path) as its standard input, to its end. */
HelperAnswer run_preview_helper(const std::vector<std::string>& args, const std::string& input) {
  HelperAnswer answer;
  const int file = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  int pipe_fds[2];
  if (file < 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) return answer;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(file, STDIN_FILENO);
    dup2(pipe_fds[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(LECTORN_PREVIEW_HELPER)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(file);
  close(pipe_fds[1]);
  char buf[65536];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) answer.out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  rusage usage{};
  answer.ended = wait4(pid, &answer.status, 0, &usage) == pid;
  answer.max_rss_kib = usage.ru_maxrss;
  return answer;
}

std::string preview_fixture(const std::string& name) { return std::string(LECTORN_SOURCE_DIR) + "/tests/fixtures/out/" + name; }

/** The distinct red values of the picture the helper answered (after its header line). */
std::set<int> preview_reds(const std::string& out) {
  std::set<int> reds;
  const auto nl = out.find('\n');
  for (size_t i = nl + 1 + 2; i < out.size(); i += 4) reds.insert(static_cast<unsigned char>(out[i]));
  return reds;
}

}  // namespace

TEST(PreviewHelper, ReadsOnlyWhatPageOneNeedsOfALargeFile) {
  // 300 MiB whose cross-reference table stands at the very end: read front to back, the helper
  // held the whole file before it could draw
  const std::string big = preview_fixture("exact-300mib.pdf");
  if (access(big.c_str(), R_OK) != 0) GTEST_SKIP() << "the large fixtures are not made";
  const HelperAnswer a = run_preview_helper({"400", "400", "48"}, big);
  ASSERT_TRUE(a.ended);
  ASSERT_TRUE(WIFEXITED(a.status) && WEXITSTATUS(a.status) == 0) << a.status;
  EXPECT_EQ(a.out.rfind("LECTORN-PREVIEW ", 0), 0u);
  EXPECT_LT(a.max_rss_kib, 80 * 1024) << "the helper held " << a.max_rss_kib / 1024 << " MiB for page 1";
}

TEST(PreviewHelper, EnlargesASmallScanAsTheReaderDoes) {
  // an 8 x 8 picture of black and white squares filling the page, drawn W pixels wide: the
  // reader smooths a picture up to 4/3 of a screen pixel a picture pixel, and shows its pixels
  // beyond that (poppler on its own smoothed up to four times)
  const std::string checker = preview_fixture("checker-scan.pdf");
  if (access(checker.c_str(), R_OK) != 0) GTEST_SKIP() << "the fixtures are not made";
  struct Case {
    int view;     // the view's side; less the 48 pixels of margin, the page's
    bool sharp;   // only black and white
  };
  for (const Case& c : {Case{58, false}, Case{70, true}, Case{600, true}}) {
    const HelperAnswer a = run_preview_helper({std::to_string(c.view), std::to_string(c.view), "48"}, checker);
    ASSERT_TRUE(a.ended && WIFEXITED(a.status) && WEXITSTATUS(a.status) == 0) << c.view;
    const std::set<int> reds = preview_reds(a.out);
    if (c.sharp)
      EXPECT_EQ(reds, (std::set<int>{0, 255})) << "a page " << c.view - 48 << " pixels wide shows " << reds.size() << " greys";
    else
      EXPECT_GT(reds.size(), 4u) << "a page " << c.view - 48 << " pixels wide is smoothed";
  }
}

TEST(PreviewHelper, ReadsAStreamThatCannotSeek) {
  // standard input that is a pipe, not a file: read as a stream
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string text3 = preview_fixture("text-3.pdf");
  if (access(text3.c_str(), R_OK) != 0) GTEST_SKIP() << "the fixtures are not made";
  const pid_t feeder = fork();
  if (feeder == 0) {
    close(pipe_fds[0]);
    const int f = open(text3.c_str(), O_RDONLY);
    char buf[65536];
    for (ssize_t n; (n = read(f, buf, sizeof buf)) > 0;)
      if (write(pipe_fds[1], buf, static_cast<size_t>(n)) != n) break;
    _exit(0);
  }
  close(pipe_fds[1]);
  const std::string fifo_path = "/proc/self/fd/" + std::to_string(pipe_fds[0]);
  const HelperAnswer a = run_preview_helper({"400", "400", "48"}, fifo_path);
  close(pipe_fds[0]);
  waitpid(feeder, nullptr, 0);
  ASSERT_TRUE(a.ended && WIFEXITED(a.status) && WEXITSTATUS(a.status) == 0) << a.status;
  EXPECT_EQ(a.out.rfind("LECTORN-PREVIEW ", 0), 0u);
}
