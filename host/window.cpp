// The one window "main" and its web view.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <glib-unix.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <optional>
#include <string>

#include "gtk_host.h"
#include "identity.h"
#include "sandbox.h"
#include "trace.h"

namespace lectorn {
namespace {

const std::string kReaderPage = std::string(kAppOrigin) + "/index.html";

// The reader page's address. LECTORN_COUNTRY_LOOKUP, when set, replaces the address the reader asks
// for the user's country (used only when neither a saved nor a preferred language decides); "none"
// turns the lookup off. Tests point it at a stub on the loopback interface.
std::string reader_page_uri() {
  std::string query;
  if (const char* lookup = g_getenv("LECTORN_COUNTRY_LOOKUP")) {
    g_autofree char* escaped = g_uri_escape_string(lookup, nullptr, FALSE);
    query += std::string("countryLookup=") + escaped;
  }
  // LECTORN_TRACE makes the reader print its timing marks (used by the benchmarks)
  if (g_getenv("LECTORN_TRACE")) query += std::string(query.empty() ? "" : "&") + "trace=1";
  // the reader tells the user once that its web process runs without the sandbox
  if (web_runs_unsandboxed()) query += std::string(query.empty() ? "" : "&") + "unsandboxed=1";
  // the interface starts in the desktop's colour scheme; changes come as "color-scheme" events
  if (desktop_prefers_dark()) query += std::string(query.empty() ? "" : "&") + "scheme=dark";
  // the saved page tone is on from the reader's first frame (no white flash before its settings load)
  if (saved_page_tone() != "drawn") query += std::string(query.empty() ? "" : "&") + "tone=" + saved_page_tone();
  return query.empty() ? kReaderPage : kReaderPage + "?" + query;
}

void close_now() {
  if (host().main_window) gtk_widget_destroy(GTK_WIDGET(host().main_window));
}

// Closing the window first lets the reader write a change still waiting in its 400 ms store delay
// (the last page turned) and keep the picture of the view it leaves: the window goes once that is
// answered, or after 1.5 s at the latest.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  static bool closing = false;
  if (closing || !host().view) return FALSE;
  closing = true;
  webkit_web_view_call_async_javascript_function(
      host().view,
      "const m = await import('./app.js'); await m.store.flush(); await m.leaveView?.({ flushed: true }); return true;", -1,
      nullptr, nullptr, nullptr, nullptr, +[](GObject*, GAsyncResult*, gpointer) { close_now(); }, nullptr);
  g_timeout_add(1500, +[](gpointer) -> gboolean {
    close_now();
    return G_SOURCE_REMOVE;
  }, nullptr);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "lectorn: the web process ended (%s)\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static const char* const names[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  if (event >= 0 && event < 4) trace_mark(names[event]);
}

void set_icon(GtkWindow* window) {
  const std::string& png = host().context->icon_png;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
}

}  // namespace

// A time stamp that focus-stealing prevention accepts for a request the user caused elsewhere.
static guint32 focus_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
#endif
  (void)window;
  return GDK_CURRENT_TIME;
}

void focus_window(GtkWindow* window) { gtk_window_present_with_time(window, focus_time(window)); }

GtkWindow* window_by_label(const std::string& label) {
  return label == kMainWindowLabel ? host().main_window : nullptr;
}

// The web view, made once the window is up (after the resume picture's first frame when one shows).
static void create_web_view(GtkOverlay* overlay) {
  Host& h = host();
  h.web_context = create_web_context();

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  install_bridge(content);

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  // The reader's console reaches the terminal only for the tests (automation) and the timing marks.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, h.automation || g_getenv("LECTORN_TRACE"));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_zoom_text_only(settings, FALSE);

  h.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", h.web_context, "user-content-manager",
                                        content, "settings", settings, "is-controlled-by-automation",
                                        h.automation ? TRUE : FALSE, nullptr));
  // The view shows the reader's paper colour from its first frame, before the page has painted.
  GdkRGBA paper{};
  gdk_rgba_parse(&paper, paper_colour());
  webkit_web_view_set_background_color(h.view, &paper);
  connect_navigation_policy(h.view);
  g_signal_connect(h.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     if (host().main_window) gtk_widget_destroy(GTK_WIDGET(host().main_window));
                   }),
                   nullptr);
  g_signal_connect(h.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  connect_crash_recovery(h.view);
  connect_drag_and_drop(h.view);
  g_signal_connect(h.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(h.view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { host().view = nullptr; }), nullptr);

  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(h.view));
  webkit_web_view_load_uri(h.view, reader_page_uri().c_str());
  gtk_widget_show(GTK_WIDGET(h.view));
  // The reader has the keyboard from the start: without a focus widget, the window's first key
  // would only move the focus into the view.
  gtk_widget_grab_focus(GTK_WIDGET(h.view));
  trace_mark("view-created");
}

void create_main_window(const std::optional<std::string>& launch_path) {
  trace_mark("window");
  Host& h = host();

  GtkWidget* window = gtk_application_window_new(h.app);
  h.main_window = GTK_WINDOW(window);
  gtk_widget_set_name(window, kMainWindowLabel);
  gtk_window_set_title(h.main_window, kWindowTitle);
  gtk_window_set_default_size(h.main_window, kWindowWidth, kWindowHeight);
  gtk_window_set_position(h.main_window, GTK_WIN_POS_CENTER);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(h.main_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_icon(h.main_window);
  // The window is paper-coloured too, for the moment before the view first draws.
  g_autoptr(GtkCssProvider) paper_css = gtk_css_provider_new();
  const std::string paper_rule = std::string("window { background-color: ") + paper_colour() + "; }";
  gtk_css_provider_load_from_data(paper_css, paper_rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(paper_css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  // keys pressed while the start's picture shows wait for the reader
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
                     const bool held = resume_hold_key(event);
                     trace_mark(held ? "key-held" : "key-to-view");
                     return held ? TRUE : FALSE;
                   }),
                   nullptr);
  // where the keyboard is, for the traces of the first keys
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer) -> gboolean {
                     trace_mark("window-focus-in");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer) -> gboolean {
                     trace_mark("window-focus-out");
                     return FALSE;
                   }),
                   nullptr);
  // A session that ends (log-out, shutdown) asks with SIGTERM: the window closes as by its button.
  g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean {
    if (!host().main_window || !on_delete_event(nullptr, nullptr, nullptr)) close_now();
    return G_SOURCE_CONTINUE;
  }, nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     host().main_window = nullptr;
                     host().view = nullptr;
                   }),
                   nullptr);

  // The web view below, the resume picture above it while one shows.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  resume_attach(GTK_OVERLAY(overlay));

  // A document read before comes back as its picture first: the window shows it as soon as it maps,
  // and the web view (whose start holds this thread for a while) is made after that first frame.
  const bool picture = launch_path && resume_show_at_start(*launch_path, [overlay] {
                         if (host().main_window) create_web_view(GTK_OVERLAY(overlay));
                       });
  if (!picture) create_web_view(GTK_OVERLAY(overlay));
  gtk_widget_show(overlay);
  gtk_widget_show(window);
  gtk_window_present(h.main_window);
  trace_mark("window-shown");
}

}  // namespace lectorn
