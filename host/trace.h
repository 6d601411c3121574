// Timing marks for the benchmarks: with LECTORN_TRACE set, the host prints
// "lectorn-trace host-<name> <epoch ms>" on stdout, in the same form as the reader's marks.
#pragma once

namespace lectorn {

void trace_mark(const char* name);

}  // namespace lectorn
