// The web process's sandbox (bubblewrap, through WebKit).
#pragma once

#include <string>

#include <webkit2/webkit2.h>

namespace lectorn {

// Starts asking bubblewrap whether it can make the sandbox's namespaces here; answers at once.
void start_sandbox_probe();
// Decides that the web process runs without its sandbox, for the reason given (in place of the probe).
void refuse_sandbox(const std::string& why);
// Waits for the answer; false with the reason when the web process cannot be sandboxed.
bool sandbox_available(std::string& why_not);
// Turns the sandbox on for the context when it is available, or says once on stderr why not.
// Must run before the context's first web view exists.
void enable_web_sandbox(WebKitWebContext* context);
// Whether enable_web_sandbox left the web process without its sandbox (the reader tells the user).
bool web_runs_unsandboxed();

}  // namespace lectorn
