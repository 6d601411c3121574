/*
 * Runs a function on a pthread, whose attributes allow the stack size to be chosen, and reports
 * its failure to the waiting caller. The job lives on the caller's stack, so the join must come
 * before any return. It also makes the failure flag readable without a lock.
 */
#include "context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "errors.h"

namespace lectorn {
namespace {

struct Job {
  const std::function<void()>* build;
  bool failed = false;
};

void* thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // An exception leaving a thread's start function would terminate the program before the caller
  // could report it.
  try {
    (*job->build)();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

void run_on_context_thread(const std::function<void()>& build, std::size_t stack_size) {
  Job job{&build};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) panic("unable to create thread with 8MiB stack");
  bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                 pthread_create(&thread, &attr, thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fputs("generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::exit(101);
  }
}

}  // namespace lectorn
