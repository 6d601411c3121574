// Start-up: the order in which the host is put together, and the static application context.
#include <fstream>
#include <iterator>

#include "assets.h"
#include "context_thread.h"
#include "data_store.h"
#include "gtk_host.h"
#include "identity.h"
#include "languages.h"
#include "launch_state.h"
#include "paths.h"
#include "sandbox.h"
#include "trace.h"

namespace lectorn {

Host& host() {
  static Host h;
  return h;
}

namespace {

// A device name that names no device: WebKit takes a set name as the answer and matches it
// against the machine's devices, finding none.
constexpr const char* kNoRenderDevice = "/dev/dri/none";

std::vector<std::string> process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back(kProductName);
  return args;
}

GtkApplication* new_application(GApplicationFlags flags) {
  GtkApplication* app = gtk_application_new(kIdentifier, flags);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
  return app;
}

// Registers the application under its identifier on the session bus, which makes it the single
// running copy or finds the copy that runs already. Without a session bus the program runs on its
// own, without hand-over.
GtkApplication* install_single_instance() {
  GtkApplication* app = new_application(G_APPLICATION_HANDLES_COMMAND_LINE);
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::fprintf(stderr, "lectorn: warning: single-instance service unavailable (%s); running without hand-over\n",
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    g_object_unref(app);  // the one reference of a failed application
    app = new_application(static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
      std::string message = std::string("error while running application: ") + (error ? error->message : "");
      panic(message);
    }
  } else if (!g_application_get_dbus_connection(G_APPLICATION(app))) {
    std::fprintf(stderr, "lectorn: warning: no session bus; running without single-instance hand-over\n");
  }
  return app;
}

int run_application(GtkApplication* app, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return g_application_run(G_APPLICATION(app), static_cast<int>(args.size()), argv.data());
}

std::unique_ptr<AppContext> build_context() {
  auto ctx = std::make_unique<AppContext>();
  ctx->bridge_script = bridge_script();
  ctx->icon_png = window_icon_png();
  if (ctx->icon_png.empty()) throw std::runtime_error("window icon missing");
  if (!find_asset("/index.html")) throw std::runtime_error("reader page missing");
  std::vector<std::string> names;
  for (const char* const* n = g_get_language_names(); *n; ++n) names.emplace_back(*n);
  ctx->preferred_languages = language_tags(names);
  if (auto dir = app_data_dir()) ctx->data_dir = *dir;
  // Made here, private, before the web view makes it for its own data; a failure shows at the first save.
  (void)make_app_data_dir();
  ctx->cache_dir = std::string(g_get_user_cache_dir()) + "/" + kIdentifier;
  return ctx;
}

}  // namespace

// Without a GPU render node WebKit's DMA-BUF renderer only adds copies between processes; its
// shared-memory path shows the first page sooner (Xvfb here: about 0.2 s at start). Nor is there a
// render device to hand the web process: naming none spares the UI process starting EGL (Mesa's
// software driver and its LLVM, about 50 MiB resident) at the first load only to look one up, and
// that start blocked the main thread for about 0.2 s. A user's own setting of either variable wins.
void choose_renderer() {
  bool render_node = false;
  g_autoptr(GDir) dri = g_dir_open("/dev/dri", 0, nullptr);
  while (const char* name = dri ? g_dir_read_name(dri) : nullptr)
    if (g_str_has_prefix(name, "renderD")) render_node = true;
  if (render_node) return;
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The device serves the DMA-BUF renderer: a user who turns that back on gets WebKit's own look-up.
  if (g_strcmp0(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0") != 0)
    g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", kNoRenderDevice, FALSE);
}

void run() {
  trace_mark("main");
  Host& h = host();
  choose_renderer();
  // 1. The builder's defaults: the command line.
  h.args = process_args();
  for (std::size_t i = 1; i < h.args.size(); ++i)
    if (h.args[i] == "--automation") h.automation = true;
  g_set_prgname(kProductName);
  g_set_application_name(kDisplayName);
  // The picture of the launch path's last view is read while the host registers and GTK starts.
  {
    const std::vector<std::string> rest(h.args.begin() + 1, h.args.end());
    const auto paths = pdf_paths_from_args(rest, current_dir());
    if (!paths.empty()) resume_prefetch(path_text(paths.front()));
  }

  // 2. The single-instance service. A later launch hands its command line to the running copy
  //    and ends here with the status that copy answers (0), before any window exists.
  h.app = install_single_instance();
  if (g_application_get_is_remote(G_APPLICATION(h.app))) std::exit(run_application(h.app, h.args));
  trace_mark("registered");
  // Whether the web process can have its sandbox here: asked now, answered when the view is made.
  // The sandboxed web process reaches the session bus through a proxy that WebKit cannot do
  // without (it aborts when the proxy fails): without a session bus there is no sandbox.
  if (g_application_get_dbus_connection(G_APPLICATION(h.app)))
    start_sandbox_probe();
  else
    refuse_sandbox("no session bus for its bus proxy");

  // 3, 4. The open dialog and the opener are operations of the bridge (shell_ops.cpp); they need
  //       no set-up of their own.

  // 5. LaunchPdf, empty.
  LaunchPdf& launch = register_launch_pdf();

  // 6, 7. The command dispatcher's state; the setup step runs from the first local command line.
  h.state = std::make_unique<HostState>(launch);
  h.state->files = &h.file_scope;

  // 8. The static application context, on a thread with an 8 MiB stack.
  run_on_context_thread([&h] { h.context = build_context(); });
  trace_mark("context");

  // 9, 10. Run: the window is created and the setup step runs when the loop is ready.
  int status = run_application(h.app, h.args);
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace lectorn
