// When the reader's web process ends unexpectedly, the window would stay empty: the reader is
// loaded again, with a note in its address that tells it so. The reader then reopens the document
// that was on screen (reload_policy.h).
#include <cstdio>

#include "gtk_host.h"
#include "identity.h"
#include "reload_policy.h"

namespace lectorn {
namespace {

void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // an end the host asked for is no accident
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  static CrashReloads reloads;
  if (!reloads.allow(g_get_monotonic_time() / 1000)) {
    std::fprintf(stderr, "lectorn: the web process ended again; the reader is not loaded again\n");
    return;
  }
  const char* current = webkit_web_view_get_uri(view);
  std::string address = reload_address(current ? current : "", std::string(kAppOrigin) + "/index.html");
  webkit_web_view_load_uri(view, address.c_str());
}

}  // namespace

void connect_crash_recovery(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_ended), nullptr);
}

}  // namespace lectorn
