// A drag source for the end-to-end tests: a small window titled "lectorn drag source" whose drags
// carry the files named on the command line as text/uri-list. It prints "ready" once its first
// frame is drawn, "press" for each press of the button on it, and "drag-begin" each time a drag has begun and "drag-end" once it is over (dropped or given up, after
// GTK's slide back of a refused drag). It stays above other windows so that it is never covered.
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

namespace {

std::vector<char*> uris;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set_uris(data, uris.data());
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) uris.push_back(g_filename_to_uri(argv[i], nullptr, nullptr));
  uris.push_back(nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "lectorn drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 60, 60);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::printf("drag-begin\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::printf("drag-end\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(box, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer) -> gboolean {
                     std::printf("press\n");
                     std::fflush(stdout);
                     return FALSE;  // the drag goes on from it
                   }),
                   nullptr);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // ready once the window manager has shown it and its first frame is drawn
  g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                           static bool said = false;
                           if (!said) {
                             said = true;
                             std::printf("ready\n");
                             std::fflush(stdout);
                           }
                           return FALSE;
                         }),
                         nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
