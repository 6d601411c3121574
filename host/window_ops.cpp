// Window control and monitors for the reader, in physical pixels: sizes in each display's (or the
// window's) own physical pixels, positions on the desktop counted with one factor for all displays
// (monitor_geometry.h), so that a position the reader takes from a display's record comes back to
// that display.
#include <cmath>
#include <vector>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "bridge_args.h"
#include "gtk_host.h"
#include "identity.h"
#include "monitor_geometry.h"

namespace lectorn {
namespace {

using nlohmann::json;

json point(int x, int y) { return {{"x", x}, {"y", y}}; }
json size(int w, int h) { return {{"width", w}, {"height", h}}; }

Rect rect_of(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

// Keeps GDK's own order, because WindowFullscreenOnMonitor uses a place in this order as GDK's
// monitor number.
std::vector<GdkMonitor*> monitors_of(GdkDisplay* display) {
  std::vector<GdkMonitor*> list;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) list.push_back(m);
  return list;
}

// Worked out afresh at each call, so a display plugged in or rescaled counts at once. Positions
// going out and coming in must both use this factor, or they would not match.
int desktop_scale_of(GdkDisplay* display) {
  std::vector<int> scales;
  for (GdkMonitor* m : monitors_of(display)) scales.push_back(gdk_monitor_get_scale_factor(m));
  return desktop_scale(scales);
}

// X11 lets a window place itself; Wayland does not (a move is ignored there), and the one placement
// it allows is fullscreen on a chosen display.
bool can_place(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  // Asked of the running display, since a build with X11 support can just as well run on Wayland.
  return GDK_IS_X11_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

// On Wayland the toolkit names as the window's display the one the window entered last. A window
// made fullscreen on the display it already stands on can reach into a neighbour on the way (Weston
// lets it enter the neighbour and never leave it) and is then named there. So the display of such a
// fullscreen is kept here, until the window leaves fullscreen, and named as the window's display.
struct InPlaceFullscreen {
  GdkMonitor* monitor = nullptr;  // a weak reference: cleared when the display goes
  // Set once the state handler is connected, so that later in-place fullscreens do not connect it
  // again.
  bool watching = false;
};
// The static object keeps one address for the whole run, which the weak pointer needs: GObject
// writes null into the monitor field when the display goes.
InPlaceFullscreen& in_place() {
  static InPlaceFullscreen state;
  return state;
}

// The weak pointer is taken off before the field is cleared. Left registered, the old monitor's
// end would later write null over whichever monitor is remembered by then.
void forget_in_place() {
  if (GdkMonitor* m = in_place().monitor) g_object_remove_weak_pointer(G_OBJECT(m), reinterpret_cast<gpointer*>(&in_place().monitor));
  in_place().monitor = nullptr;
}

// The former monitor is forgotten first, so that at most one weak pointer is registered on the
// field.
void remember_in_place(GtkWindow* window, GdkMonitor* monitor) {
  forget_in_place();
  in_place().monitor = monitor;
  g_object_add_weak_pointer(G_OBJECT(monitor), reinterpret_cast<gpointer*>(&in_place().monitor));
  if (in_place().watching) return;
  in_place().watching = true;
  // Acts only on the event in which the fullscreen bit changed and is now off. Maximizing or
  // losing focus leaves the memory alone, and so does the event that enters fullscreen.
  g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer) -> gboolean {
                     if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) &&
                         !(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN))
                       forget_in_place();
                     // Lets other handlers of the event run too.
                     return FALSE;
                   }),
                   nullptr);
}

// Builds the record the reader gets for one display. desk_scale is passed in so that the records
// of one answer count their positions with the same factor.
json monitor_json(GdkDisplay* display, GdkMonitor* monitor, int desk_scale) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(monitor, &geo);
  gdk_monitor_get_workarea(monitor, &work);
  const MonitorPixels px = monitor_pixels(rect_of(geo), rect_of(work), scale, desk_scale);
  std::string name;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const int n = gdk_display_get_n_monitors(display);
  // The plug name is asked for by number, so the monitor's number is searched for first.
  for (int i = 0; i < n; ++i) {
    if (gdk_display_get_monitor(display, i) != monitor) continue;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_autofree char* plug = gdk_screen_get_monitor_plug_name(screen, i);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (plug) name = plug;
  }
  // Without a plug name the model serves as the name; without either, the name is a JSON null.
  if (name.empty() && gdk_monitor_get_model(monitor)) name = gdk_monitor_get_model(monitor);
  return {{"name", name.empty() ? json(nullptr) : json(name)},
          {"position", point(px.geometry.x, px.geometry.y)},
          {"size", size(px.geometry.width, px.geometry.height)},
          {"workArea", {{"position", point(px.work_area.x, px.work_area.y)},
                        {"size", size(px.work_area.width, px.work_area.height)}}},
          {"scaleFactor", scale}};
}

json monitors(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const int desk_scale = desktop_scale_of(display);
  const std::vector<GdkMonitor*> all = monitors_of(display);
  json list = json::array();
  for (GdkMonitor* m : all) list.push_back(monitor_json(display, m, desk_scale));
  // Wayland names no primary display: the first one counts as the primary there.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary && !all.empty()) primary = all.front();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // A window not yet realized has no GdkWindow, and current is then null.
  GdkMonitor* current = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  // The remembered display replaces GDK's answer only while the window really is fullscreen.
  // Between the request and the change of state, GDK's answer still counts.
  if (in_place().monitor && gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN))
    current = in_place().monitor;
  return {{"monitors", list},
          {"primary", primary ? monitor_json(display, primary, desk_scale) : json(nullptr)},
          {"current", current ? monitor_json(display, current, desk_scale) : json(nullptr)},
          {"canPlace", can_place(display)}};
}

// Without a GdkWindow no state bit is set, so fullscreen and minimized both read as false.
GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window ? gdk_window_get_state(gdk_window) : static_cast<GdkWindowState>(0);
}

// The frame includes the window manager's decorations, in GDK's logical pixels; it is all zeros
// before the window is realized.
GdkRectangle frame_extents(GtkWindow* window) {
  GdkRectangle r{0, 0, 0, 0};
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_get_frame_extents(gdk_window, &r);
  return r;
}

// Takes whole and fractional numbers and refuses infinite ones or NaN, which have no pixel
// position. Use out only when this returns true.
bool number_arg(const json& args, const char* key, double& out) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return false;
  out = it->get<double>();
  return std::isfinite(out);
}

Outcome null() { return Outcome::json("null"); }

}  // namespace

// Two factors are at work here: sizes are multiplied by the window's own scale, positions by the
// desktop's. The window is looked up at each call, as it is null once destroyed.
Outcome run_window_op(ShellOp op, const json& args) {
  GtkWindow* window = window_by_label(kMainWindowLabel);
  if (!window) return Outcome::error("window not found");
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));

  switch (op) {
    case ShellOp::WindowSetFullscreen: {
      auto it = args.find("fullscreen");
      if (it == args.end() || !it->is_boolean()) return Outcome::error("invalid args: fullscreen");
      if (it->get<bool>())
        gtk_window_fullscreen(window);
      else
        gtk_window_unfullscreen(window);
      // Null means the request was made. The window manager carries it out later, so
      // WindowIsFullscreen asked right away can still give the old state.
      return null();
    }
    case ShellOp::WindowIsFullscreen:
      return Outcome::json(json((state_of(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0).dump());
    case ShellOp::WindowIsMaximized:
      return Outcome::json(json(gtk_window_is_maximized(window) != FALSE).dump());
    case ShellOp::WindowIsMinimized:
      return Outcome::json(json((state_of(window) & GDK_WINDOW_STATE_ICONIFIED) != 0).dump());
    case ShellOp::WindowMaximize:
      // The comma runs the GTK call first and then yields null() as the returned value.
      return gtk_window_maximize(window), null();
    case ShellOp::WindowUnmaximize:
      return gtk_window_unmaximize(window), null();
    case ShellOp::WindowShow:
      return gtk_widget_show(GTK_WIDGET(window)), null();
    case ShellOp::WindowUnminimize:
      return gtk_window_deiconify(window), null();
    case ShellOp::WindowSetFocus:
      // On an X11 window focus_window sends a fresh server time, without which focus-stealing
      // prevention could ignore the request.
      return focus_window(window), null();
    case ShellOp::WindowSetPosition: {
      double x, y;
      if (!number_arg(args, "x", x)) return Outcome::error("invalid args: x");
      if (!number_arg(args, "y", y)) return Outcome::error("invalid args: y");
      // GTK moves windows in logical pixels, so the reader's physical position is converted back
      // with the desktop's factor.
      const Point at = logical_position(x, y, desktop_scale_of(display));
      gtk_window_move(window, at.x, at.y);
      // The answer is null even where the move is ignored; the reader can tell from canPlace in
      // WindowMonitors.
      return null();
    }
    case ShellOp::WindowFullscreenOnMonitor: {
      double x, y;
      if (!number_arg(args, "x", x)) return Outcome::error("invalid args: x");
      if (!number_arg(args, "y", y)) return Outcome::error("invalid args: y");
      // GDK's geometries are logical, so the point is made logical as well before the two are
      // compared.
      std::vector<Rect> geometries;
      for (GdkMonitor* m : monitors_of(display)) {
        GdkRectangle geo;
        gdk_monitor_get_geometry(m, &geo);
        geometries.push_back(rect_of(geo));
      }
      const int index = monitor_holding(geometries, logical_position(x, y, desktop_scale_of(display)));
      // A negative index means that no display holds the point, and the window is left as it was.
      if (index < 0) return Outcome::error("no display at that position");
      GdkMonitor* target = gdk_display_get_monitor(display, index);
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
      const bool fullscreen = (state_of(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      // Remembered only where windows cannot be placed, and only when a window not yet fullscreen
      // already stands on the target. Otherwise an old entry is dropped, so that GDK's answer
      // names the display again.
      if (!can_place(display) && !fullscreen && gdk_window && gdk_display_get_monitor_at_window(display, gdk_window) == target)
        remember_in_place(window, target);
      else
        forget_in_place();
      gtk_window_fullscreen_on_monitor(window, gtk_window_get_screen(window), index);
      return null();
    }
    case ShellOp::WindowInnerSize: {
      int w = 0, h = 0;
      gtk_window_get_size(window, &w, &h);
      // A logical 800 by 600 at scale 2 is answered as 1600 by 1200.
      return Outcome::json(size(w * scale, h * scale).dump());
    }
    case ShellOp::WindowOuterSize: {
      GdkRectangle r = frame_extents(window);
      return Outcome::json(size(r.width * scale, r.height * scale).dump());
    }
    case ShellOp::WindowOuterPosition: {
      GdkRectangle r = frame_extents(window);
      const int desk_scale = desktop_scale_of(display);
      // Uses the desktop's factor and not the window's: at factor 2, a frame at 100, 50 is
      // answered as 200, 100 even on a display of scale 1.
      return Outcome::json(point(r.x * desk_scale, r.y * desk_scale).dump());
    }
    case ShellOp::WindowScaleFactor:
      return Outcome::json(json(scale).dump());
    case ShellOp::WindowMonitors:
      // By default dump() throws on text that is not UTF-8. The answers above that use it hold
      // only numbers, booleans and fixed keys.
      return Outcome::json(json_text(monitors(window)));  // a display name need not be UTF-8
    // Named one by one without a default, so that a compiler warning about unhandled enum values
    // can point out a new operation.
    case ShellOp::AppName:
    case ShellOp::AppVersion:
    case ShellOp::AppIdentifier:
    case ShellOp::DialogOpen:
    case ShellOp::OpenerOpenUrl:
    case ShellOp::WindowResumeOffer:
    case ShellOp::WindowResumeCapture:
    case ShellOp::WindowResumeDone:
    case ShellOp::WindowPrint:
      break;  // not window operations
  }
  return Outcome::error("not allowed: " + std::string(name_of(op)));
}

}  // namespace lectorn
