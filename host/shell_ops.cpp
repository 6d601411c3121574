// The shell operations granted to the window: app information, the open dialog, the opener and
// window control.
#include "gtk_host.h"
#include "identity.h"

namespace lectorn {

void run_shell_op(const std::string& name, const nlohmann::json& args, Reply reply) {
  using nlohmann::json;
  if (name == "app.name") return reply(Outcome::json(json(kProductName).dump()));
  if (name == "app.version") return reply(Outcome::json(json(kVersion).dump()));
  if (name == "app.identifier") return reply(Outcome::json(json(kIdentifier).dump()));
  if (name == "dialog.open") return open_file_dialog(args, std::move(reply));
  if (name == "opener.open_url") {
    auto it = args.find("url");
    if (it == args.end() || !it->is_string()) return reply(Outcome::error("invalid args: url"));
    const std::string url = it->get<std::string>();
    Outcome checked = open_url(url);
    return reply(checked);
  }
  if (name.rfind("window.", 0) == 0) return reply(run_window_op(name, args));
  reply(Outcome::error("not allowed: " + name));
}

}  // namespace lectorn
