// Window control and monitors for the reader, in physical pixels.
#include <cmath>

#include "gtk_host.h"
#include "identity.h"

namespace lectorn {
namespace {

using nlohmann::json;

json point(int x, int y) { return {{"x", x}, {"y", y}}; }
json size(int w, int h) { return {{"width", w}, {"height", h}}; }

json monitor_json(GdkDisplay* display, GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(monitor, &geo);
  gdk_monitor_get_workarea(monitor, &work);
  std::string name;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (gdk_display_get_monitor(display, i) != monitor) continue;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_autofree char* plug = gdk_screen_get_monitor_plug_name(screen, i);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (plug) name = plug;
  }
  if (name.empty() && gdk_monitor_get_model(monitor)) name = gdk_monitor_get_model(monitor);
  return {{"name", name.empty() ? json(nullptr) : json(name)},
          {"position", point(geo.x * scale, geo.y * scale)},
          {"size", size(geo.width * scale, geo.height * scale)},
          {"workArea", {{"position", point(work.x * scale, work.y * scale)},
                        {"size", size(work.width * scale, work.height * scale)}}},
          {"scaleFactor", scale}};
}

json monitors(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  json list = json::array();
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) list.push_back(monitor_json(display, gdk_display_get_monitor(display, i)));
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* current = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  return {{"monitors", list},
          {"primary", primary ? monitor_json(display, primary) : json(nullptr)},
          {"current", current ? monitor_json(display, current) : json(nullptr)}};
}

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window ? gdk_window_get_state(gdk_window) : static_cast<GdkWindowState>(0);
}

GdkRectangle frame_extents(GtkWindow* window) {
  GdkRectangle r{0, 0, 0, 0};
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_get_frame_extents(gdk_window, &r);
  return r;
}

bool number_arg(const json& args, const char* key, double& out) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return false;
  out = it->get<double>();
  return std::isfinite(out);
}

Outcome null() { return Outcome::json("null"); }

}  // namespace

Outcome run_window_op(ShellOp op, const json& args) {
  GtkWindow* window = window_by_label(kMainWindowLabel);
  if (!window) return Outcome::error("window not found");
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));

  switch (op) {
    case ShellOp::WindowSetFullscreen: {
      auto it = args.find("fullscreen");
      if (it == args.end() || !it->is_boolean()) return Outcome::error("invalid args: fullscreen");
      if (it->get<bool>())
        gtk_window_fullscreen(window);
      else
        gtk_window_unfullscreen(window);
      return null();
    }
    case ShellOp::WindowIsFullscreen:
      return Outcome::json(json((state_of(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0).dump());
    case ShellOp::WindowIsMaximized:
      return Outcome::json(json(gtk_window_is_maximized(window) != FALSE).dump());
    case ShellOp::WindowIsMinimized:
      return Outcome::json(json((state_of(window) & GDK_WINDOW_STATE_ICONIFIED) != 0).dump());
    case ShellOp::WindowMaximize:
      return gtk_window_maximize(window), null();
    case ShellOp::WindowUnmaximize:
      return gtk_window_unmaximize(window), null();
    case ShellOp::WindowShow:
      return gtk_widget_show(GTK_WIDGET(window)), null();
    case ShellOp::WindowUnminimize:
      return gtk_window_deiconify(window), null();
    case ShellOp::WindowSetFocus:
      return focus_window(window), null();
    case ShellOp::WindowSetPosition: {
      double x, y;
      if (!number_arg(args, "x", x)) return Outcome::error("invalid args: x");
      if (!number_arg(args, "y", y)) return Outcome::error("invalid args: y");
      gtk_window_move(window, static_cast<int>(std::lround(x / scale)), static_cast<int>(std::lround(y / scale)));
      return null();
    }
    case ShellOp::WindowInnerSize: {
      int w = 0, h = 0;
      gtk_window_get_size(window, &w, &h);
      return Outcome::json(size(w * scale, h * scale).dump());
    }
    case ShellOp::WindowOuterSize: {
      GdkRectangle r = frame_extents(window);
      return Outcome::json(size(r.width * scale, r.height * scale).dump());
    }
    case ShellOp::WindowOuterPosition: {
      GdkRectangle r = frame_extents(window);
      return Outcome::json(point(r.x * scale, r.y * scale).dump());
    }
    case ShellOp::WindowScaleFactor:
      return Outcome::json(json(scale).dump());
    case ShellOp::WindowMonitors:
      return Outcome::json(monitors(window).dump());
    case ShellOp::AppName:
    case ShellOp::AppVersion:
    case ShellOp::AppIdentifier:
    case ShellOp::DialogOpen:
    case ShellOp::OpenerOpenUrl:
      break;  // not window operations
  }
  return Outcome::error("not allowed: " + std::string(name_of(op)));
}

}  // namespace lectorn
