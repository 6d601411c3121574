// Handing a URL to the system's handler (browser, mail program), within the opener's scope.
#include "grants.h"
#include "gtk_host.h"

namespace lectorn {

Outcome open_url(const std::string& url) {
  if (!opener_allows(url)) return Outcome::error("not allowed: " + url);
  auto* copy = new std::string(url);
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> url(static_cast<std::string*>(data));
        g_autoptr(GError) error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
        guarded("opener", [&] {
          std::fprintf(stderr, "lectorn: cannot open %s: %s\n", terminal_text(*url).c_str(),
                       terminal_text(error ? error->message : "").c_str());
        });
      },
      copy);
  return Outcome::json("null");
}

}  // namespace lectorn
