// Files dragged onto the window become the host events "drag-enter", "drag-leave" and "drag-drop"
// with the dropped paths. Our handlers run before the web view's own and stop them for file drags;
// every other drag (text, images inside the page) is left to the web view.
#include "drag_tracker.h"
#include "gtk_host.h"
#include "paths.h"

namespace lectorn {
namespace {

struct DragState {
  DragTracker tracker;
  guint leave_source = 0;
};

DragState& drag() {
  static DragState state;
  return state;
}

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A file drag from outside the program; drags that start in the page stay the page's own.
bool offers_uri_list(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list()) return true;
  return false;
}

void cancel_leave() {
  if (drag().leave_source) {
    g_source_remove(drag().leave_source);
    drag().leave_source = 0;
  }
}

nlohmann::json paths_of(GtkSelectionData* data) {
  nlohmann::json paths = nlohmann::json::array();
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  for (char** u = uris; u && *u; ++u) {
    g_autofree char* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) paths.push_back(path_text(path));
  }
  return paths;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!offers_uri_list(context)) return FALSE;
  cancel_leave();
  if (drag().tracker.motion()) gtk_drag_get_data(widget, context, uri_list(), time);
  GdkDragAction actions = gdk_drag_context_get_actions(context);
  gdk_drag_status(context, (actions & GDK_ACTION_COPY) ? GDK_ACTION_COPY : gdk_drag_context_get_suggested_action(context),
                  time);
  return TRUE;
}

// GTK sends a leave before every drop too, so the leave is only told when no drop follows at once.
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (!offers_uri_list(context) || !drag().tracker.inside()) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  cancel_leave();
  drag().leave_source = g_idle_add(
      [](gpointer) -> gboolean {
        drag().leave_source = 0;
        drag().tracker.left();
        emit_event("drag-leave", nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!offers_uri_list(context)) return FALSE;
  cancel_leave();
  drag().tracker.drop();
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer) {
  if (gtk_selection_data_get_target(data) != uri_list() || !drag().tracker.waiting()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  switch (drag().tracker.received()) {
    case DragTracker::Event::Enter:
      guarded("drag", [&] { emit_event("drag-enter", {{"paths", paths_of(data)}}); });
      break;
    case DragTracker::Event::Drop:
      guarded("drop", [&] {
        // the files dropped are the user's choice: the reader may read them
        const auto paths = paths_of(data);
        for (const auto& path : paths)
          if (path.is_string()) host().file_scope.allow_file(path.get<std::string>());
        emit_event("drag-drop", {{"paths", paths}});
      });
      gtk_drag_finish(context, TRUE, FALSE, time);
      break;
    case DragTracker::Event::None:
      break;
  }
}

}  // namespace

void connect_drag_and_drop(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

}  // namespace lectorn
