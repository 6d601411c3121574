/*
 * Prints one flushed line for each mark; the environment is read once, at the first call.
 */
#include "trace.h"

#include <glib.h>

#include <cstdio>

namespace lectorn {

void trace_mark(const char* name) {
  static const bool on = g_getenv("LECTORN_TRACE") != nullptr;
  if (!on) return;
  std::printf("lectorn-trace host-%s %.1f\n", name, static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stdout);
}

}  // namespace lectorn
