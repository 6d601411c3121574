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

Outcome run_window_op(const std::string& name, const json& args) {
  GtkWindow* window = window_by_label(kMainWindowLabel);
  if (!window) return Outcome::error("window not found");
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));

  if (name == "window.set_fullscreen") {
    auto it = args.find("fullscreen");
    if (it == args.end() || !it->is_boolean()) return Outcome::error("invalid args: fullscreen");
    if (it->get<bool>())
      gtk_window_fullscreen(window);
    else
      gtk_window_unfullscreen(window);
    return null();
  }
  if (name == "window.is_fullscreen") return Outcome::json(json((state_of(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0).dump());
  if (name == "window.is_maximized") return Outcome::json(json(gtk_window_is_maximized(window) != FALSE).dump());
  if (name == "window.is_minimized") return Outcome::json(json((state_of(window) & GDK_WINDOW_STATE_ICONIFIED) != 0).dump());
  if (name == "window.maximize") return gtk_window_maximize(window), null();
  if (name == "window.unmaximize") return gtk_window_unmaximize(window), null();
  if (name == "window.show") return gtk_widget_show(GTK_WIDGET(window)), null();
  if (name == "window.unminimize") return gtk_window_deiconify(window), null();
  if (name == "window.set_focus") return focus_window(window), null();
  if (name == "window.set_position") {
    double x, y;
    if (!number_arg(args, "x", x)) return Outcome::error("invalid args: x");
    if (!number_arg(args, "y", y)) return Outcome::error("invalid args: y");
    gtk_window_move(window, static_cast<int>(std::lround(x / scale)), static_cast<int>(std::lround(y / scale)));
    return null();
  }
  if (name == "window.inner_size") {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return Outcome::json(size(w * scale, h * scale).dump());
  }
  if (name == "window.outer_size") {
    GdkRectangle r = frame_extents(window);
    return Outcome::json(size(r.width * scale, r.height * scale).dump());
  }
  if (name == "window.outer_position") {
    GdkRectangle r = frame_extents(window);
    return Outcome::json(point(r.x * scale, r.y * scale).dump());
  }
  if (name == "window.scale_factor") return Outcome::json(json(scale).dump());
  if (name == "window.monitors") return Outcome::json(monitors(window).dump());
  return Outcome::error("not allowed: " + name);
}

}  // namespace lectorn
