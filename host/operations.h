// Every name the reader's script may call, in one table: the grants are read from it and the
// dispatchers switch over its values (built with -Werror=switch), so no name can be granted without
// a handler, nor handled without being granted.
#pragma once

#include <optional>
#include <string_view>

namespace lectorn {

// The host commands, always allowed.
enum class HostCommand { LoadData, SaveData, ReadPdfBytes, PdfFileSize, TakeLaunchPdf, PdfOpen, PdfClose, PdfShown };

// The shell operations, granted to the window "main".
enum class ShellOp {
  AppName, AppVersion, AppIdentifier,
  DialogOpen,
  OpenerOpenUrl,
  WindowSetFullscreen, WindowIsFullscreen, WindowIsMaximized, WindowIsMinimized,
  WindowMaximize, WindowUnmaximize, WindowShow, WindowUnminimize, WindowSetFocus,
  WindowSetPosition, WindowInnerSize, WindowOuterSize, WindowOuterPosition,
  WindowScaleFactor, WindowMonitors, WindowFullscreenOnMonitor,
  WindowResumeOffer, WindowResumeCapture, WindowResumeDone,
  WindowPrint,
};

template <typename Op>
struct NamedOp {
  std::string_view name;
  Op op;
};

inline constexpr NamedOp<HostCommand> kHostCommands[] = {
    {"load_data", HostCommand::LoadData},
    {"save_data", HostCommand::SaveData},
    {"read_pdf_bytes", HostCommand::ReadPdfBytes},
    {"pdf_file_size", HostCommand::PdfFileSize},
    {"take_launch_pdf", HostCommand::TakeLaunchPdf},
    {"pdf_open", HostCommand::PdfOpen},
    {"pdf_close", HostCommand::PdfClose},
    {"pdf_shown", HostCommand::PdfShown},
};

// The save, message, ask and confirm dialogs are deliberately absent.
inline constexpr NamedOp<ShellOp> kShellOps[] = {
    {"app.name", ShellOp::AppName},
    {"app.version", ShellOp::AppVersion},
    {"app.identifier", ShellOp::AppIdentifier},
    {"dialog.open", ShellOp::DialogOpen},
    {"opener.open_url", ShellOp::OpenerOpenUrl},
    {"window.set_fullscreen", ShellOp::WindowSetFullscreen},
    {"window.is_fullscreen", ShellOp::WindowIsFullscreen},
    {"window.is_maximized", ShellOp::WindowIsMaximized},
    {"window.is_minimized", ShellOp::WindowIsMinimized},
    {"window.maximize", ShellOp::WindowMaximize},
    {"window.unmaximize", ShellOp::WindowUnmaximize},
    {"window.show", ShellOp::WindowShow},
    {"window.unminimize", ShellOp::WindowUnminimize},
    {"window.set_focus", ShellOp::WindowSetFocus},
    {"window.set_position", ShellOp::WindowSetPosition},
    {"window.inner_size", ShellOp::WindowInnerSize},
    {"window.outer_size", ShellOp::WindowOuterSize},
    {"window.outer_position", ShellOp::WindowOuterPosition},
    {"window.scale_factor", ShellOp::WindowScaleFactor},
    {"window.monitors", ShellOp::WindowMonitors},
    {"window.fullscreen_on_monitor", ShellOp::WindowFullscreenOnMonitor},
    {"window.resume_offer", ShellOp::WindowResumeOffer},
    {"window.resume_capture", ShellOp::WindowResumeCapture},
    {"window.resume_done", ShellOp::WindowResumeDone},
    {"window.print", ShellOp::WindowPrint},
};

std::optional<HostCommand> host_command_named(std::string_view name);
std::optional<ShellOp> shell_op_named(std::string_view name);
std::string_view name_of(ShellOp op);

}  // namespace lectorn
