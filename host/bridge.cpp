// The script bridge: the user script, the message handler that answers the page, and host events.
#include "bridge_args.h"
#include "grants.h"
#include "gtk_host.h"
#include "identity.h"

namespace lectorn {
namespace {

// Answers one script message once; keeps the reply and its script context alive until then. A
// message whose answer never came (its operation dropped the reply) is answered with an error when
// the last holder lets go, so the page's promise always settles.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), context(c) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { finish(Outcome::error("no answer")); }

  void finish(const Outcome& outcome) {
    if (!reply) return;
    if (outcome.ok) {
      g_autoptr(JSCValue) value = jsc_value_new_string(context, outcome.value.c_str());
      webkit_script_message_reply_return_value(reply, value);
    } else {
      webkit_script_message_reply_return_error_message(reply, outcome.value.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }
};

void dispatch(const std::string& name, const nlohmann::json& args, Reply reply) {
  if (auto command = host_command_named(name)) {
    reply(run_host_command(*host().state, *command, args));
    // a recent entry that went takes its resume picture with it
    if (*command == HostCommand::SaveData) resume_prune_soon();
    return;
  }
  auto op = shell_op_named(name);
  if (op && is_granted(kMainWindowLabel, name)) return run_shell_op(*op, args, std::move(reply));
  reply(Outcome::error("not allowed: " + name));
}

// Whatever the page sends (a message that is no text, too large, nested too deeply, malformed
// arguments) is answered with an error; nothing it sends can throw out of here.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  std::shared_ptr<PendingReply> pending;
  const bool ran = guarded("bridge", [&] {
    pending = std::make_shared<PendingReply>(webkit_script_message_reply_ref(reply),
                                             JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    auto answer = [pending](Outcome outcome) { pending->finish(outcome); };
    if (!jsc_value_is_string(value)) return answer(Outcome::error("invalid message"));
    g_autofree char* text = jsc_value_to_string(value);
    BridgeMessage message;
    if (auto error = parse_bridge_message(text ? text : "", message)) return answer(Outcome::error(*error));
    dispatch(message.name, message.args, answer);
  });
  if (!ran && pending) pending->finish(Outcome::error("internal error"));
  return TRUE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager) {
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(host().context->bridge_script.c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, nullptr);
}

// Called from GLib callbacks (drags, hand-overs): nothing here throws out.
void emit_event(const std::string& name, const nlohmann::json& payload) {
  WebKitWebView* view = host().view;
  if (!view) return;
  guarded("event", [&] {
    const std::string script =
        "window.__LECTORN__ && window.__LECTORN__.__emit(" + json_text(name) + ", " + json_text(payload) + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace lectorn
