// The web context of the window's view: its data directories, the two URL schemes, the user's
// languages, and the automation session the end-to-end tests drive.
#include <cstdio>

#include "gtk_host.h"
#include "identity.h"
#include "sandbox.h"

namespace lectorn {
namespace {

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) { return host().view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(kVersion, "%u.%u.%u", &major, &minor, &micro);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

}  // namespace

WebKitWebContext* create_web_context() {
  const AppContext& ctx = *host().context;
  g_autoptr(WebKitWebsiteDataManager) data = nullptr;
  if (!ctx.data_dir.empty()) {
    data = webkit_website_data_manager_new("base-data-directory", ctx.data_dir.c_str(), "base-cache-directory",
                                           ctx.cache_dir.c_str(), nullptr);
  }
  WebKitWebContext* web = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  // The reader needs no file of its own: every file reaches it through the two schemes below.
  enable_web_sandbox(web);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (const char* scheme : {kAppScheme, kFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  register_app_scheme(web);
  register_file_scheme(web);

  if (!ctx.preferred_languages.empty()) {
    std::vector<const char*> langs;
    for (const auto& l : ctx.preferred_languages) langs.push_back(l.c_str());
    langs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web, langs.data());
  }
  if (host().automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return web;
}

}  // namespace lectorn
