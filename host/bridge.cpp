// The script bridge: the user script, the message handler that answers the page, and host events.
#include "grants.h"
#include "gtk_host.h"
#include "identity.h"

namespace lectorn {
namespace {

// Answers one script message; keeps the reply and its script context alive until then.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  void finish(const Outcome& outcome) {
    if (outcome.ok) {
      g_autoptr(JSCValue) value = jsc_value_new_string(context, outcome.value.c_str());
      webkit_script_message_reply_return_value(reply, value);
    } else {
      webkit_script_message_reply_return_error_message(reply, outcome.value.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

void dispatch(const std::string& name, const nlohmann::json& args, Reply reply) {
  if (auto command = host_command_named(name)) return reply(run_host_command(*host().state, *command, args));
  auto op = shell_op_named(name);
  if (op && is_granted(kMainWindowLabel, name)) return run_shell_op(*op, args, std::move(reply));
  reply(Outcome::error("not allowed: " + name));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  auto pending = std::make_shared<PendingReply>(
      PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  auto answer = [pending](Outcome outcome) { pending->finish(outcome); };

  if (!jsc_value_is_string(value)) {
    answer(Outcome::error("invalid message"));
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_string(value);
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) {
    answer(Outcome::error("invalid message"));
    return TRUE;
  }
  nlohmann::json args = message.value("args", nlohmann::json::object());
  if (args.is_null()) args = nlohmann::json::object();
  dispatch(message["name"].get<std::string>(), args, answer);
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

void emit_event(const std::string& name, const nlohmann::json& payload) {
  WebKitWebView* view = host().view;
  if (!view) return;
  const std::string script = "window.__LECTORN__ && window.__LECTORN__.__emit(" + nlohmann::json(name).dump() + ", " +
                             payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace lectorn
