/* The floor under the start-up figures: the least a GTK program with one WebKit web view does
 * before a page's script runs. It opens a window, loads a one-line page whose script prints
 * "lectorn-trace start-screen-interactive <epoch ms>" the way the reader does, and waits to be
 * stopped. The benchmark builds it with the system's compiler and times it like the program. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!DOCTYPE html><html><body><p>floor</p><script>"
    "console.info('lectorn-trace start-screen-interactive ' + (performance.timeOrigin + performance.now()).toFixed(1));"
    "</script></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 800);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_main();
  return 0;
}
