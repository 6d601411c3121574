// Launch paths: the setup step, the hand-over from a later launch, and bringing the window forward.
#include "data_store.h"
#include "gtk_host.h"
#include "identity.h"
#include "launch_state.h"
#include "paths.h"

namespace lectorn {
namespace {

std::vector<std::string> command_line_args(GApplicationCommandLine* command_line) {
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
  return std::vector<std::string>(argv, argv + argc);
}

// Runs a call on the main loop (at once when already there); calls run in the order given.
void post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("hand-over", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

std::optional<std::string> setup_step() {
  ensure_data_migrated();
  // the recent list's documents were chosen in earlier runs: the reader may read them again; the
  // saved page tone colours the window from its first frame
  const nlohmann::json data = read_data_json();
  host().page_tone = page_tone_of(data);
  if (data.is_object() && data.contains("recents") && data["recents"].is_array())
    for (const auto& entry : data["recents"])
      if (entry.is_object() && entry.contains("path") && entry["path"].is_string())
        host().file_scope.allow_file(entry["path"].get<std::string>());
  const std::vector<std::string> args(host().args.begin() + 1, host().args.end());
  const auto paths = pdf_paths_from_args(args, current_dir());
  if (paths.empty()) return std::nullopt;
  allow_pdf_files(paths);
  std::string first = path_text(paths.front());
  launch_pdf().offer(first);
  return first;
}

void allow_pdf_files(const std::vector<std::string>& paths) {
  for (const auto& path : paths) host().file_scope.allow_file(path);
}

void open_pdf_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  allow_pdf_files(paths);
  // Before the reader has taken its launch path the path waits for it, in place of the older one.
  std::string first = path_text(paths.front());
  if (launch_pdf().offer(first)) post([first] { emit_event("open-pdf", first); });
  post([] {
    if (GtkWindow* w = window_by_label(kMainWindowLabel)) gtk_widget_show(GTK_WIDGET(w));
  });
  post([] {
    if (GtkWindow* w = window_by_label(kMainWindowLabel)) gtk_window_deiconify(w);
  });
  post([] {
    if (GtkWindow* w = window_by_label(kMainWindowLabel)) focus_window(w);
  });
}

namespace {

int handle_command_line(GApplicationCommandLine* command_line) {
  if (!g_application_command_line_get_is_remote(command_line)) {
    // The first, local command line: the event loop is ready.
    // The launch path is known before the window is made: its resume picture can show at once.
    if (!host().main_window) create_main_window(setup_step());
    return 0;
  }
  // A later launch: its whole argument list, program path included, through the same rules, its
  // relative paths read in the working directory it was started in.
  const char* cwd = g_application_command_line_get_cwd(command_line);
  open_pdf_files(pdf_paths_from_args(command_line_args(command_line), cwd ? cwd : current_dir()));
  return 0;
}

}  // namespace

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  int status = 1;
  guarded("command line", [&] { status = handle_command_line(command_line); });
  return status;
}

}  // namespace lectorn
