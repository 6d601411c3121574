// Where the reader page may go: it never leaves the app scheme, shows only what it can show and
// downloads nothing.
#include <cstdio>

#include "gtk_host.h"
#include "identity.h"

namespace lectorn {
namespace {

bool is_web_address(const char* scheme) {
  return scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https") || g_str_equal(scheme, "mailto") ||
                    g_str_equal(scheme, "tel"));
}

// A response the view cannot show (a file, a binary asset) is dropped, never saved.
gboolean decide_response(WebKitPolicyDecision* decision) {
  if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page never leaves the app scheme: web, mail and telephone addresses go to the system's
// handler (within the opener's scope) when the user asked for them with a click or a key,
// everything else is refused.
gboolean decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  g_autofree char* scheme = g_uri_parse_scheme(uri ? uri : "");
  if (scheme) {
    for (char* c = scheme; *c; ++c) *c = g_ascii_tolower(*c);
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && scheme && g_str_equal(scheme, kAppScheme)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (is_web_address(scheme)) {
    if (!webkit_navigation_action_is_user_gesture(action)) {
      std::fprintf(stderr, "lectorn: not opened without a click: %s\n", terminal_text(uri).c_str());
    } else {
      Outcome opened = open_url(uri);
      if (!opened.ok) std::fprintf(stderr, "lectorn: %s\n", terminal_text(opened.value).c_str());
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  gboolean decided = FALSE;
  const bool ran = guarded("navigation", [&] {
    decided = type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE ? decide_response(decision) : decide_navigation(decision, type);
  });
  if (ran) return decided;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The reader saves no files through the web view: a download (a link with "download", say) is
// cancelled as it starts, with a line on standard error.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
  guarded("download", [&] {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    std::fprintf(stderr, "lectorn: download refused: %s\n", terminal_text(uri ? uri : "").c_str());
  });
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace

void connect_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  refuse_downloads(webkit_web_view_get_context(view));
}

}  // namespace lectorn
