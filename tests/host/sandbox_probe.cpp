// Run in the preview's sandbox by the host tests: says what a helper there can do, a line each.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sched.h>
#include <csignal>
#include <thread>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The effective capabilities, both words, in hexadecimal (the sandbox has no /proc to read).
std::string effective_caps() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%08x%08x", data[1].effective, data[0].effective);
  return text;
}

const char* outcome(int result) { return result >= 0 ? "allowed" : strerrorname_np(errno); }

}  // namespace

int main(int argc, char** argv) {
  std::printf("args %d\n", argc - 1);
  std::printf("caps %s\n", effective_caps().c_str());
  std::printf("seccomp %d\n", prctl(PR_GET_SECCOMP, 0, 0, 0, 0));
  std::printf("socket %s\n", outcome(socket(AF_UNIX, SOCK_STREAM, 0)));
  std::printf("write-root %s\n", outcome(open("/probe", O_CREAT | O_WRONLY, 0600)));
  std::printf("write-tmp %s\n", outcome(open("/tmp/probe", O_CREAT | O_WRONLY, 0600)));
  std::printf("read-stdin %s\n", outcome(static_cast<int>(read(STDIN_FILENO, argv, 0))));
  // a namespace by clone is refused; a plain child (what a renderer's threads and helpers need) is not
  std::printf("clone-newuser %s\n", outcome(static_cast<int>(syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0))));
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  std::printf("fork %s\n", outcome(child));
  std::thread thread([] {});
  thread.join();
  std::printf("thread allowed\n");
  return 0;
}
