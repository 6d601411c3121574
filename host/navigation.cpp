// Where the reader page may go: it never leaves the app scheme.
#include <cstdio>

#include "gtk_host.h"
#include "identity.h"

namespace lectorn {
namespace {

bool is_web_address(const char* scheme) {
  return scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https") || g_str_equal(scheme, "mailto") ||
                    g_str_equal(scheme, "tel"));
}

// The page never leaves the app scheme: web, mail and telephone addresses go to the system's
// handler (within the opener's scope), everything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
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
    Outcome opened = open_url(uri);
    if (!opened.ok) std::fprintf(stderr, "lectorn: %s\n", opened.value.c_str());
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void connect_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace lectorn
