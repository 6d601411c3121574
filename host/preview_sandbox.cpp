/*
 * Builds the command line and system call filter that confine a page helper, and runs such a
 * command asynchronously with its output collected in memory. A caller makes the filter's
 * descriptor, passes it to run_bounded under the number named in the command line, and gets the
 * answer through a callback. After the spawn, control goes round a chain of main loop callbacks:
 * reads until end of file, then a wait for the exit status. A shared Run carries the state between
 * them, and the chain and the timer both end in finish, where the first to arrive decides the
 * result.
 */
#include "preview_sandbox.h"

#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace lectorn {

std::vector<std::string> preview_command(const std::string& helper, int width, int height, int margin) {
  return helper_command(helper, {std::to_string(width), std::to_string(height), std::to_string(margin)});
}

// The order matters: bwrap carries out its file system options in sequence, and what follows "--"
// is the program and its arguments.
std::vector<std::string> helper_command(const std::string& helper, const std::vector<std::string>& args) {
  // the system's programs and fonts read-only, nothing else; no capabilities, nothing writable
  std::vector<std::string> argv = {"/usr/bin/bwrap", "--unshare-all", "--die-with-parent", "--new-session",
                                   "--clearenv", "--cap-drop", "ALL", "--ro-bind", "/usr", "/usr"};
  // Where /usr is merged, /lib and the others are links into it, so the same link is made again
  // inside; where they are real directories they are bound. One that is missing is skipped, as
  // /lib32 often is.
  for (const char* top : {"/lib", "/lib64", "/lib32", "/bin", "/sbin"}) {
    if (g_file_test(top, G_FILE_TEST_IS_SYMLINK)) {
      g_autofree char* target = g_file_read_link(top, nullptr);
      if (target) argv.insert(argv.end(), {"--symlink", target, top});
    } else if (g_file_test(top, G_FILE_TEST_IS_DIR)) {
      argv.insert(argv.end(), {"--ro-bind", top, top});
    }
  }
  // The root is remounted read-only after the mounts, because bwrap has to create their mount
  // points in it first. The -try forms tolerate a system without that file or directory.
  argv.insert(argv.end(), {"--ro-bind-try", "/etc/fonts", "/etc/fonts", "--ro-bind-try", "/etc/ld.so.cache",
                           "/etc/ld.so.cache", "--ro-bind-try", "/var/cache/fontconfig", "/var/cache/fontconfig",
                           "--dev", "/dev", "--ro-bind", helper, "/run/lectorn-preview", "--remount-ro", "/",
                           "--seccomp", std::to_string(kPreviewSeccompFd), "--", "/run/lectorn-preview"});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

int preview_seccomp_fd() {
  // Everything a page renderer needs is allowed; what it never needs and what attacks the kernel
  // or its neighbours is refused: the network, tracing, namespaces, keys, modules and the like.
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) return -1;
  bool ok = true;
  const char* refused[] = {
      "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4", "ptrace", "process_vm_readv",
      "process_vm_writev", "personality", "keyctl", "add_key", "request_key", "bpf", "perf_event_open",
      "userfaultfd", "mount", "umount2", "pivot_root", "chroot", "unshare", "setns", "kexec_load",
      "kexec_file_load", "init_module", "finit_module", "delete_module", "reboot", "swapon", "swapoff", "acct",
      "quotactl", "iopl", "ioperm", "syslog", "lookup_dcookie", "name_to_handle_at", "open_by_handle_at",
      "move_pages", "mbind", "migrate_pages", "set_mempolicy", "uselib", "vmsplice", "kcmp", "pidfd_getfd",
      "process_madvise", "io_uring_setup", "io_uring_enter", "io_uring_register", "fanotify_init", "open_tree",
      "move_mount", "fsopen", "fsconfig", "fsmount", "fspick", "mount_setattr", "setuid", "setgid", "setreuid",
      "setregid", "setresuid", "setresgid", "setgroups", "settimeofday", "clock_settime", "adjtimex"};
  for (const char* name : refused) {
    const int nr = seccomp_syscall_resolve_name(name);
    if (nr == __NR_SCMP_ERROR) continue;  // not on this architecture
    // Once a rule fails, ok stays false, the later rules are skipped and the answer is -1, so a
    // filter with gaps is not handed out.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), nr, 0) == 0;
  }
  // no new namespaces by clone (one rule a flag: any of them refuses it), and clone3, whose flags a
  // filter cannot read, answered as unknown so that the C library falls back to clone
  for (const scmp_datum_t flag : {CLONE_NEWUSER, CLONE_NEWNS, CLONE_NEWNET, CLONE_NEWPID, CLONE_NEWIPC, CLONE_NEWUTS,
                                  CLONE_NEWCGROUP})
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  // no typing into the terminal it was started from
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                              SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, static_cast<scmp_datum_t>(TIOCSTI))) == 0;
  int fd = ok ? memfd_create("lectorn-preview-seccomp", MFD_CLOEXEC) : -1;
  // The export leaves the offset at the end of the program; without the rewind a reader of the
  // descriptor would find nothing.
  if (fd >= 0 && (seccomp_export_bpf(ctx, fd) != 0 || lseek(fd, 0, SEEK_SET) != 0)) {
    close(fd);
    fd = -1;
  }
  seccomp_release(ctx);
  return fd;
}

namespace {

// State of one run, kept alive by the references its pending callbacks hold and freed when the
// last of them lets go.
struct Run {
  GSubprocess* process = nullptr;
  GCancellable* cancel = nullptr;
  std::string output;
  std::size_t bound = 0;
  guint timer = 0;
  bool finished = false;
  std::function<void(RunResult)> done;

  ~Run() {
    g_clear_object(&cancel);
    g_clear_object(&process);
  }
};
using RunRef = std::shared_ptr<Run>;

// A reference to the run held by one pending callback.
gpointer hold(const RunRef& run) { return new RunRef(run); }
// Undoes one hold, so it must be called exactly once for each; the copy returned keeps the run
// alive until the callback ends.
RunRef take(gpointer data) {
  RunRef* held = static_cast<RunRef*>(data);
  RunRef run = *held;
  delete held;
  return run;
}

void finish(const RunRef& run, RunResult result) {
  if (run->finished) return;
  run->finished = true;
  // Removing the source also frees the reference the timer held; the caller's own keeps the run
  // valid here.
  if (run->timer) g_source_remove(run->timer);
  run->timer = 0;
  // A read or wait still pending now completes with an error; its callback sees the run finished
  // and just drops its reference.
  g_cancellable_cancel(run->cancel);
  // a helper stopped early is killed; GLib reaps it
  if (!result.ok) g_subprocess_force_exit(run->process);
  if (!result.ok) result.output.clear();
  // Moved out before the call, so that what the callback captured does not live on in the run.
  auto done = std::move(run->done);
  run->done = nullptr;
  done(std::move(result));
}

void on_exit(GObject* source, GAsyncResult* res, gpointer data) {
  RunRef run = take(data);
  g_autoptr(GError) error = nullptr;
  if (!g_subprocess_wait_finish(G_SUBPROCESS(source), res, &error) || run->finished) return finish(run, {false, "", "failed"});
  RunResult result;
  // True for exit status 0 alone: a helper that returns 3, or is killed by a signal at its
  // processor limit, counts as failed even if it wrote output.
  result.ok = g_subprocess_get_successful(run->process);
  if (result.ok) result.output = std::move(run->output);
  else result.why_not = "failed";
  finish(run, std::move(result));
}

void read_more(const RunRef& run);

void on_read(GObject* source, GAsyncResult* res, gpointer data) {
  RunRef run = take(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, &error);
  if (run->finished) return;
  if (!bytes) return finish(run, {false, "", "failed"});
  gsize size = 0;
  const char* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // An empty block means end of file. The timer still runs during the wait, so a helper that
  // closes its output but does not exit is stopped too.
  if (size == 0) {
    // all written: the answer counts once the helper has exited successfully
    g_subprocess_wait_async(run->process, run->cancel, on_exit, hold(run));
    return;
  }
  // Tested before appending, so the text kept stays within the bound: with a bound of 100000, a
  // first block of 65536 is kept and a second one, making 131072, ends the run. Exactly the bound
  // is accepted.
  if (run->output.size() + size > run->bound) return finish(run, {false, "", "too much output"});
  run->output.append(chunk, size);
  read_more(run);
}

// One read is pending at a time; on_read asks for the next, which keeps the blocks in order.
void read_more(const RunRef& run) {
  GInputStream* out = g_subprocess_get_stdout_pipe(run->process);
  g_input_stream_read_bytes_async(out, 64 * 1024, G_PRIORITY_DEFAULT, run->cancel, on_read, hold(run));
}

void set_limits(gpointer data) {
  // in the child, before the helper (and the sandbox around it) runs
  const RunLimits* limits = static_cast<const RunLimits*>(data);
  if (limits->address_space) {
    // Soft and hard limits are equal, so an unprivileged process cannot raise them again, and they
    // pass through exec to bwrap and the helper.
    const rlimit as{limits->address_space, limits->address_space};
    setrlimit(RLIMIT_AS, &as);
  }
  if (limits->cpu_seconds) {
    const rlimit cpu{limits->cpu_seconds, limits->cpu_seconds};
    setrlimit(RLIMIT_CPU, &cpu);
  }
}

}  // namespace

GSubprocess* run_bounded(const std::vector<std::string>& argv, int stdin_fd, const std::vector<std::pair<int, int>>& fds,
                         const RunLimits& limits, std::function<void(RunResult)> done) {
  g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  if (stdin_fd >= 0) g_subprocess_launcher_take_stdin_fd(launcher, stdin_fd);
  for (const auto& [source, target] : fds) g_subprocess_launcher_take_fd(launcher, source, target);
  // The launcher owns this copy of the limits and frees it with itself, along with closing this
  // process's copies of the descriptors it took.
  g_subprocess_launcher_set_child_setup(launcher, set_limits, new RunLimits(limits),
                                        [](gpointer data) { delete static_cast<RunLimits*>(data); });
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), nullptr);
  // No Run exists yet, so the callback is dropped uncalled and the caller must report the failure.
  if (!process) return nullptr;
  auto run = std::make_shared<Run>();
  run->process = process;
  run->cancel = g_cancellable_new();
  run->bound = limits.output_bound;
  run->done = std::move(done);
  if (limits.wall_ms) {
    run->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, limits.wall_ms,
        [](gpointer data) -> gboolean {
          // Copied, not taken: the source's destroy function frees the timer's reference.
          RunRef run = *static_cast<RunRef*>(data);
          // Cleared first so that finish does not remove the source now being dispatched; the
          // return value does that.
          run->timer = 0;
          finish(run, {false, "", "too slow"});
          return G_SOURCE_REMOVE;
        },
        hold(run), [](gpointer data) { delete static_cast<RunRef*>(data); });
  }
  // The pending read now holds the run after this function returns. Its callback comes from the
  // main loop, so done is not called before the caller has the process.
  read_more(run);
  return process;
}

}  // namespace lectorn
