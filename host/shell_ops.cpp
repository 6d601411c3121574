// The shell operations granted to the window: app information, the open dialog, the opener and
// window control.
#include "bridge_args.h"
#include "gtk_host.h"
#include "identity.h"

namespace lectorn {

// Each path hands over exactly one answer. Operations that finish at once pass an Outcome to reply
// here; the dialog, the resume capture and the print are given the reply itself by move, so
// nothing here may use it after that.
void run_shell_op(ShellOp op, const nlohmann::json& args, Reply reply) {
  // Malformed arguments are answered here, before any operation runs.
  if (auto error = shell_args_error(op, args)) return reply(Outcome::error(*error));
  // Each case returns, so the refusal below the switch is reached only by a value that has no case
  // here.
  switch (op) {
    case ShellOp::AppName:
      return reply(Outcome::json(json_text(kProductName)));
    case ShellOp::AppVersion:
      return reply(Outcome::json(json_text(kVersion)));
    case ShellOp::AppIdentifier:
      return reply(Outcome::json(json_text(kIdentifier)));
    case ShellOp::DialogOpen: {
      OpenDialogOptions options;
      if (auto error = parse_open_dialog_args(args, options)) return reply(Outcome::error(*error));
      return open_file_dialog(options, std::move(reply));
    }
    case ShellOp::OpenerOpenUrl:
      // The json calls at() and get() throw on a missing key or a wrong type, so reads like this
      // one depend on the argument check above having answered such calls already.
      return reply(open_url(args.at("url").get<std::string>()));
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
      // These share one synchronous function, which looks up the window itself and answers with an
      // error when it is gone.
      return reply(run_window_op(op, args));
    case ShellOp::WindowResumeOffer:
      return reply(Outcome::json(json_text(resume_offer(args.at("path").get<std::string>()))));
    case ShellOp::WindowResumeCapture:
      return resume_capture(args, std::move(reply));
    case ShellOp::WindowPrint:
      return print_document(args.at("handle").get<std::int64_t>(), static_cast<int>(args.at("page").get<std::int64_t>()),
                            args.at("title").get<std::string>(), std::move(reply));
    // The reply moves into the callback, which sends null as a plain success without a value.
    case ShellOp::WindowResumeDone:
      // answered once the picture is gone from the screen
      return resume_done(args.at("same").get<bool>(), args.at("offer").get<std::int64_t>(),
                         [reply = std::move(reply)] { reply(Outcome::json("null")); });
  }
  reply(Outcome::error("not allowed: " + std::string(name_of(op))));
}

}  // namespace lectorn
