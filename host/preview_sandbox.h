// The first-page preview helper reads a file nobody has vetted: the host runs it inside
// bubblewrap with no capabilities, a read-only root and a seccomp filter, under limits the host
// sets before it starts, and reads no more of its output than a picture of the size asked for.
#pragma once

#include <gio/gio.h>
#include <sys/resource.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lectorn {

// The file descriptor number the seccomp program has in bubblewrap.
constexpr int kPreviewSeccompFd = 3;

/** bubblewrap's command line for `helper` drawing a page for a view of width × height. */
std::vector<std::string> preview_command(const std::string& helper, int width, int height, int margin);

/** bubblewrap's command line for `helper` with its own arguments, in the preview's sandbox. */
std::vector<std::string> helper_command(const std::string& helper, const std::vector<std::string>& args);

/**
 * A memory file holding the classic BPF program of the preview's seccomp filter (what bubblewrap's
 * --seccomp reads), or -1 if it cannot be made. The caller owns the descriptor.
 */
int preview_seccomp_fd();

struct RunLimits {
  rlim_t address_space = 0;  // bytes; 0: as inherited
  rlim_t cpu_seconds = 0;    // 0: as inherited
  guint wall_ms = 0;         // the host's own timer; 0: none
  std::size_t output_bound = 0;
};

struct RunResult {
  bool ok = false;       // exited successfully within its limits
  std::string output;    // what it wrote (never more than the bound)
  std::string why_not;   // when not ok: "too much output", "too slow", "failed", "could not start"
};

/**
 * Runs argv with `stdin_fd` (taken, -1 for none) as its standard input and the descriptors of
 * `fds` (taken; source → target) passed on; reads its standard output up to the bound and kills it
 * past the bound or the wall timer. `done` is called once, on the thread default main context.
 * Answers the process (owned by the run; valid until `done`), or nullptr if it could not start
 * (`done` is then not called).
 */
GSubprocess* run_bounded(const std::vector<std::string>& argv, int stdin_fd, const std::vector<std::pair<int, int>>& fds,
                         const RunLimits& limits, std::function<void(RunResult)> done);

}  // namespace lectorn
