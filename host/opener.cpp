// Handing a URL to the system's handler (browser, mail program), within the opener's scope.
#include "grants.h"
#include "gtk_host.h"

namespace lectorn {

Outcome open_url(const std::string& url) {
  if (!opener_allows(url)) return Outcome::error("not allowed: " + url);
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        g_autoptr(GError) error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
        // the address may come from a document: it is not written out
        guarded("opener", [&] {
          std::fprintf(stderr, "lectorn: cannot open an address: %s\n", terminal_text(error ? error->message : "").c_str());
        });
      },
      nullptr);
  return Outcome::json("null");
}

}  // namespace lectorn
