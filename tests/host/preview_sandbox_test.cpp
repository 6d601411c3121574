// The preview helper's run: its sandbox, and the bounds the host sets on it and on its answer.
#include "preview_sandbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>

using namespace lectorn;

namespace {

/** Runs argv to its end on the default main context; answers its result and how long it took. */
std::pair<RunResult, double> run_now(const std::vector<std::string>& argv, const RunLimits& limits,
                                     std::vector<std::pair<int, int>> fds = {}) {
  // Empty until the callback delivers the result, which is what the loop below waits for.
  std::optional<RunResult> got;
  const auto start = std::chrono::steady_clock::now();
  GSubprocess* process = run_bounded(argv, -1, fds, limits, [&](RunResult r) { got = std::move(r); });
  EXPECT_NE(process, nullptr);
  // Without a process there is no result to wait for, so the loop must not be entered.
  if (!process) return {RunResult{}, 0};
  bool late = false;
  // Wakes the blocking loop after 20 seconds, well past the longest limit of 10 seconds used here,
  // so that a run without an end fails the test instead of hanging it.
  const guint guard = g_timeout_add(20000, [](gpointer late) -> gboolean {
    *static_cast<bool*>(late) = true;
    return G_SOURCE_REMOVE;
  }, &late);
  while (!got && !late) g_main_context_iteration(nullptr, TRUE);
  // A guard that has fired has already removed itself, and GLib complains about an unknown id. One
  // that has not fired must go, or it would later write to a variable that no longer exists.
  if (!late) g_source_remove(guard);
  EXPECT_TRUE(got.has_value()) << "the run never ended";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {got.value_or(RunResult{}), seconds};
}

// Tries a harmless program in fresh namespaces. It answers false both when bubblewrap cannot be
// started and when it exits with an error, as on systems that forbid such namespaces.
bool bubblewrap_works() {
  gint status = 1;
  const char* argv[] = {"/usr/bin/bwrap", "--unshare-all", "--ro-bind", "/", "/", "/bin/true", nullptr};
  return g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

}  // namespace

TEST(PreviewRun, AnswersBoundedOutputAndStopsWhatOverstepsItsBounds) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    RunLimits limits;
    bool ok;
    std::string output;
    std::string why_not;
  };
  // In order: address space in bytes, processor seconds, run time in milliseconds and output
  // bytes. The last case shows the first two: 1536 MiB is 1572864 KiB, the unit in which the shell
  // prints it, followed by 4 seconds.
  const RunLimits roomy{0, 0, 10000, 1000};
  // The output is all or nothing: a run that is stopped or fails answers an empty text, even if it
  // had already written something.
  const std::vector<Case> cases = {
      {"an answer of exactly the bound", {"/bin/sh", "-c", "head -c 1000 /dev/zero | tr '\\0' x"}, roomy, true,
       std::string(1000, 'x'), ""},
      {"one byte past the bound", {"/bin/sh", "-c", "head -c 1001 /dev/zero"}, roomy, false, "", "too much output"},
      {"output without end", {"/bin/sh", "-c", "exec cat /dev/zero"}, roomy, false, "", "too much output"},
      {"a helper that never ends", {"/bin/sleep", "60"}, {0, 0, 300, 1000}, false, "", "too slow"},
      {"a helper that writes, then never ends", {"/bin/sh", "-c", "echo part; exec sleep 60"}, {0, 0, 300, 1000}, false,
       "", "too slow"},
      {"a helper that fails after its answer", {"/bin/sh", "-c", "echo answer; exit 3"}, roomy, false, "", "failed"},
      // the limits are in force before the helper's first instruction
      {"the host's limits", {"/bin/sh", "-c", "ulimit -v; ulimit -t"}, {1536ull * 1024 * 1024, 4, 10000, 1000}, true,
       "1572864\n4\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [result, seconds] = run_now(c.argv, c.limits);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.why_not, c.why_not);
    // Eight seconds is less than the roomy limit of ten, so endless output has to be stopped by
    // its size and not by the clock.
    EXPECT_LT(seconds, 8.0);
  }
}

TEST(PreviewRun, TheHelperRunsWithoutCapabilitiesWritesOrNetwork) {
  if (!bubblewrap_works()) GTEST_SKIP() << "bubblewrap cannot make its namespaces here";
  const int seccomp = preview_seccomp_fd();
  // The filter's descriptor must be valid before the run, which hands it on to the child under the
  // number the command line expects.
  ASSERT_GE(seccomp, 0);
  // The command line is the helper's own with a probe program in its place, so the answers tell
  // what is possible from inside the sandbox.
  const auto [result, seconds] =
      run_now(preview_command(LECTORN_SANDBOX_PROBE, 800, 600, 48), {0, 0, 10000, 4096}, {{seccomp, kPreviewSeccompFd}});
  ASSERT_TRUE(result.ok) << result.why_not;
  std::map<std::string, std::string> said;
  std::istringstream lines(result.output);
  // Each line is a key followed by its value, which runs to the end of the line and may hold
  // spaces.
  for (std::string key, value; lines >> key && std::getline(lines >> std::ws, value);) said[key] = value;
  // The width, height and margin passed above reach the program as three arguments.
  EXPECT_EQ(said["args"], "3");
  EXPECT_EQ(said["caps"], "0000000000000000");
  EXPECT_EQ(said["seccomp"], "2");  // a filter in force
  EXPECT_EQ(said["socket"], "EPERM");
  EXPECT_EQ(said["write-root"], "EROFS");
  EXPECT_NE(said["write-tmp"], "allowed");
  EXPECT_EQ(said["clone-newuser"], "EPERM");
  // Forking and threads must keep working, so the filter may refuse a new user namespace but not
  // process creation as a whole.
  EXPECT_EQ(said["fork"], "allowed");
  EXPECT_EQ(said["thread"], "allowed");
  (void)seconds;
}
