// The shell operations granted to the window: app information, the open dialog, the opener and
// window control.
#include "gtk_host.h"
#include "identity.h"

namespace lectorn {

void run_shell_op(ShellOp op, const nlohmann::json& args, Reply reply) {
  using nlohmann::json;
  switch (op) {
    case ShellOp::AppName:
      return reply(Outcome::json(json(kProductName).dump()));
    case ShellOp::AppVersion:
      return reply(Outcome::json(json(kVersion).dump()));
    case ShellOp::AppIdentifier:
      return reply(Outcome::json(json(kIdentifier).dump()));
    case ShellOp::DialogOpen:
      return open_file_dialog(args, std::move(reply));
    case ShellOp::OpenerOpenUrl: {
      auto it = args.find("url");
      if (it == args.end() || !it->is_string()) return reply(Outcome::error("invalid args: url"));
      return reply(open_url(it->get<std::string>()));
    }
    case ShellOp::WindowSetFullscreen:
    case ShellOp::WindowIsFullscreen:
    case ShellOp::WindowIsMaximized:
    case ShellOp::WindowIsMinimized:
    case ShellOp::WindowMaximize:
    case ShellOp::WindowUnmaximize:
    case ShellOp::WindowShow:
    case ShellOp::WindowUnminimize:
    case ShellOp::WindowSetFocus:
    case ShellOp::WindowSetPosition:
    case ShellOp::WindowInnerSize:
    case ShellOp::WindowOuterSize:
    case ShellOp::WindowOuterPosition:
    case ShellOp::WindowScaleFactor:
    case ShellOp::WindowMonitors:
    case ShellOp::WindowFullscreenOnMonitor:
      return reply(run_window_op(op, args));
  }
  reply(Outcome::error("not allowed: " + std::string(name_of(op))));
}

}  // namespace lectorn
