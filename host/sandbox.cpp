// The web process's sandbox. WebKit starts its web process inside bubblewrap when the sandbox is
// on; where bubblewrap cannot make its namespaces (user namespaces turned off, a container that
// forbids them), that web process would die at start and the window would stay empty. So the host
// first asks bubblewrap itself, with the namespaces WebKit asks for, and runs without the sandbox,
// saying so once, when it cannot have one.
//
// The question runs while the host registers on the session bus and builds its context, and is
// answered just before the web context is made.
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sandbox.h"

extern char** environ;

namespace lectorn {
namespace {

// The helpers WebKit runs for its sandbox, at the paths it was built with.
constexpr const char* kBwrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";
constexpr int kProbeBoundMs = 3000;

struct Probe {
  bool started = false;
  pid_t pid = -1;
  std::string failure;  // why there is no sandbox, once known
};

Probe& probe() {
  static Probe p;
  return p;
}

}  // namespace

void refuse_sandbox(const std::string& why) {
  Probe& p = probe();
  if (p.started) return;
  p.started = true;
  p.failure = why;
}

void start_sandbox_probe() {
  Probe& p = probe();
  if (p.started) return;
  p.started = true;
  if (access(kBwrap, X_OK) != 0) {
    p.failure = std::string(kBwrap) + " is missing";
    return;
  }
  if (access(kDbusProxy, X_OK) != 0) {
    p.failure = std::string(kDbusProxy) + " is missing";
    return;
  }
  // The namespaces of WebKit's web-process sandbox; bubblewrap adds a user namespace of its own
  // when it runs unprivileged, as WebKit's does.
  const char* argv[] = {kBwrap, "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
                        "--ro-bind", "/", "/", "--", "true", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&p.pid, kBwrap, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    p.pid = -1;
    p.failure = std::string("bubblewrap could not be started: ") + std::strerror(rc);
  }
}

bool sandbox_available(std::string& why_not) {
  Probe& p = probe();
  if (!p.started) start_sandbox_probe();
  if (p.pid > 0) {
    // bubblewrap answers in milliseconds; one that does not within the bound is given up, so the
    // window never waits on it
    int status = 0;
    pid_t done = 0;
    for (int waited_ms = 0; done == 0 && waited_ms < kProbeBoundMs; waited_ms += 2) {
      done = waitpid(p.pid, &status, WNOHANG);
      if (done < 0 && errno == EINTR) done = 0;
      if (done == 0) g_usleep(2000);
    }
    if (done == 0) {
      kill(p.pid, SIGKILL);
      waitpid(p.pid, nullptr, 0);
      p.failure = "bubblewrap did not answer";
    } else if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      p.failure = "bubblewrap cannot create its namespaces here (are user namespaces allowed?)";
    }
    p.pid = -1;
  }
  why_not = p.failure;
  return p.failure.empty();
}

namespace {
bool web_unsandboxed = false;
}

void enable_web_sandbox(WebKitWebContext* context) {
  std::string why_not;
  if (sandbox_available(why_not)) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  } else {
    web_unsandboxed = true;
    std::fprintf(stderr, "lectorn: warning: the web process runs without its sandbox: %s\n", why_not.c_str());
  }
}

bool web_runs_unsandboxed() { return web_unsandboxed; }

}  // namespace lectorn
