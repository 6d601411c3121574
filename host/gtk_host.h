// Shared declarations of the host's GTK and WebKit side.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_args.h"
#include "commands.h"
#include "errors.h"
#include "file_scope.h"
#include "operations.h"

namespace lectorn {

// The static application context, built once at start on its own thread.
struct AppContext {
  std::string bridge_script;
  std::string icon_png;
  std::vector<std::string> preferred_languages;
  std::string data_dir;   // website data lives here too
  std::string cache_dir;
};

// Everything the running host holds. Lives for the whole process; touched on the main thread.
struct Host {
  GtkApplication* app = nullptr;
  bool automation = false;
  std::vector<std::string> args;  // the process's arguments, program path first
  std::unique_ptr<AppContext> context;
  std::unique_ptr<HostState> state;
  FileScope file_scope{read_scope_from_environment()};
  WebKitWebContext* web_context = nullptr;
  GtkWindow* main_window = nullptr;
  WebKitWebView* view = nullptr;
  std::string page_tone = "drawn";  // the data file's at start
};

Host& host();

using Reply = std::function<void(Outcome)>;

const char* bridge_script();

// URL schemes.
void register_app_scheme(WebKitWebContext* context);
void register_file_scheme(WebKitWebContext* context);

// The script bridge.
void install_bridge(WebKitUserContentManager* manager);
void emit_event(const std::string& name, const nlohmann::json& payload);

// Whether the desktop prefers a dark interface (the settings portal, else GTK's setting); the first
// call starts watching it, and every change is sent to the reader as "color-scheme".
bool desktop_prefers_dark();

// The page tone the reader saved ("drawn", "sepia" or "night") in the data file `data`; the one
// read at start (with the recent list's grants), and the paper colour that goes with it: what the
// window shows before the reader has drawn.
std::string page_tone_of(const nlohmann::json& data);
std::string saved_page_tone();
const char* paper_colour();

// Opens the desktop's print dialog for the open document `handle` with `page` (from 1) as its
// current page, and prints the chosen pages through the print system. Answers "printed",
// "cancelled", or the errors "not allowed" (the document forbids printing) and "print failed".
// The sandboxed page helper (lectorn-preview): beside the program, else where it is installed; "".
std::string preview_helper();

void print_document(std::int64_t handle, int page, const std::string& title, Reply reply);

// Shell operations granted to the window; `reply` is called once, possibly later.
void run_shell_op(ShellOp op, const nlohmann::json& args, Reply reply);
Outcome run_window_op(ShellOp op, const nlohmann::json& args);
void open_file_dialog(const OpenDialogOptions& options, Reply reply);
Outcome open_url(const std::string& url);

// The web context: data directories, URL schemes, languages, automation.
WebKitWebContext* create_web_context();
// Web, mail and telephone addresses go to the system after a click or a key; the page stays on the
// app scheme; responses it cannot show are ignored and downloads cancelled.
void connect_navigation_policy(WebKitWebView* view);

// The window.
// The window; its web view is made at once, or after the first frame of the launch path's resume
// picture when one fits.
void create_main_window(const std::optional<std::string>& launch_path);
GtkWindow* window_by_label(const std::string& label);
// Raises the window and gives it the input focus.
void focus_window(GtkWindow* window);
void connect_drag_and_drop(WebKitWebView* view);

// resume_view.cpp: the picture of a document's last view, shown while the reader opens it again.
// Reads and decodes the kept picture of the launch path on a thread of its own, from the start.
void resume_prefetch(const std::string& path);
void resume_attach(GtkOverlay* overlay);
bool resume_show_at_start(const std::string& path, std::function<void()> after_first_draw);
void resume_capture(const nlohmann::json& args, Reply reply);
nlohmann::json resume_offer(const std::string& path);
// Keeps a key pressed while the start's picture shows and the reader cannot yet take it (answered
// with the picture's offer); false when the key goes its usual way.
bool resume_hold_key(const GdkEventKey* event);
// The reader has drawn the open of `offer`: the picture goes (`same_view`: fading or at the next
// frame); `gone` is called once it is off the screen, or at once if it is not this offer's.
void resume_done(bool same_view, std::int64_t offer, std::function<void()> gone);
void resume_prune_soon();
// The data file as the reader left it, or null when there is none it would read.
nlohmann::json read_data_json();

// recovery.cpp: loads the reader again when its web process ends unexpectedly.
void connect_crash_recovery(WebKitWebView* view);

// Launch paths and the hand-over.
// Takes the launch paths of the command line; answers the one the reader will open first.
std::optional<std::string> setup_step();
void allow_pdf_files(const std::vector<std::string>& paths);
void open_pdf_files(const std::vector<std::string>& paths);
int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer);

void run();

}  // namespace lectorn
