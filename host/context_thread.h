// Building the application context on a thread of its own with an 8 MiB stack.
#pragma once

#include <functional>

namespace lectorn {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Runs `build` on a new thread with an 8 MiB stack and waits for it. A thread that cannot be
// started stops the program ("unable to create thread with 8MiB stack"); a build that throws ends
// the process with status 101 after one line on standard error.
void run_on_context_thread(const std::function<void()>& build, std::size_t stack_size = kContextStackSize);

}  // namespace lectorn
