// The web engine opened at its first use, not before main.
//
// Linked the usual way, the web engine's libraries are loaded and every one of their symbols bound
// before main runs: about 80 ms on a two-core machine, which every start paid before the window,
// the kept picture or the first page preview could show. The program is instead linked against
// small stubs, one for each web engine function it calls (host/web_engine_symbols.txt, made into
// web_engine_stubs.S at build time): each jumps through a slot, and every slot first points to a
// routine that opens the libraries, fills all the slots and then makes the call that was asked. The
// first call comes when the web view is made, after the window's first frame.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "trace.h"

extern "C" {
extern void* lectorn_web_slots[];
extern const char* const lectorn_web_names[];
extern const int lectorn_web_count;
void lectorn_web_resolve();
}

namespace {
// the libraries of the web engine's GTK 3 interface (4.1), by the names they are installed under
constexpr const char* kWebEngineLibraries[] = {"libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0"};

[[noreturn]] void cannot_load(const char* what, const char* why) {
  std::fprintf(stderr, "lectorn: the web engine cannot be loaded: %s: %s\n", what, why ? why : "unknown");
  std::abort();
}
}  // namespace

// Called by the stubs (with the caller's arguments saved); fills every slot once.
extern "C" void lectorn_web_resolve() {
  static std::once_flag once;
  std::call_once(once, [] {
    lectorn::trace_mark("web-engine-load");
    std::vector<void*> handles;
    for (const char* library : kWebEngineLibraries) {
      void* handle = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
      if (!handle) cannot_load(library, dlerror());
      handles.push_back(handle);
    }
    for (int i = 0; i < lectorn_web_count; ++i) {
      void* function = nullptr;
      for (void* handle : handles)
        if ((function = dlsym(handle, lectorn_web_names[i]))) break;
      if (!function) cannot_load(lectorn_web_names[i], "no such function in the web engine's libraries");
      __atomic_store_n(&lectorn_web_slots[i], function, __ATOMIC_RELEASE);
    }
    lectorn::trace_mark("web-engine-loaded");
  });
}
