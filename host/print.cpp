// Printing: the desktop's print dialog, and the chosen pages sent to the print system as a PDF that
// the sandboxed page helper makes from the document (vectors where the document has them, so that
// the printer draws each page at its own resolution, never from the screen's pictures).
#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "commands.h"
#include "gtk_host.h"
#include "preview_sandbox.h"

namespace lectorn {
namespace {

// The helper's bounds for a whole document: its memory, processor time, the host's own wait, and
// its answer (a PDF of the pages, at most this many times the document's size plus a margin).
constexpr rlim_t kPrintMemoryBound = 1536ull * 1024 * 1024;
constexpr rlim_t kPrintCpuSeconds = 120;
constexpr guint kPrintWallMs = 150000;
constexpr std::uint64_t kPrintOutputFactor = 8;
constexpr std::size_t kPrintOutputMargin = 64ull * 1024 * 1024;
constexpr std::size_t kPrintOutputMost = 2048ull * 1024 * 1024;

// The choices of the last print (the printer, copies, its file), offered again by the next dialog.
GtkPrintSettings* last_settings = nullptr;

struct PrintRun {
  Reply reply;
  std::string title;
  GtkPrinter* printer = nullptr;
  GtkPrintSettings* settings = nullptr;
  GtkPageSetup* setup = nullptr;
  std::string file;
  ~PrintRun() {
    if (printer) g_object_unref(printer);
    if (settings) g_object_unref(settings);
    if (setup) g_object_unref(setup);
    if (!file.empty()) g_unlink(file.c_str());
  }
};

// The pages the dialog chose, as the helper's list ("1,3-5"), from the current page and the count.
std::string chosen_pages(GtkPrintSettings* settings, int current) {
  switch (gtk_print_settings_get_print_pages(settings)) {
    case GTK_PRINT_PAGES_CURRENT:
      return std::to_string(current);
    case GTK_PRINT_PAGES_RANGES: {
      int count = 0;
      GtkPageRange* ranges = gtk_print_settings_get_page_ranges(settings, &count);
      std::string list;
      for (int i = 0; i < count; ++i) {
        if (!list.empty()) list += ',';
        list += std::to_string(ranges[i].start + 1);
        if (ranges[i].end > ranges[i].start) list += '-' + std::to_string(ranges[i].end + 1);
      }
      g_free(ranges);
      return list;
    }
    case GTK_PRINT_PAGES_ALL:
    case GTK_PRINT_PAGES_SELECTION:
      break;
  }
  return "";
}

void on_sent(GtkPrintJob*, gpointer data, const GError* error) {
  std::unique_ptr<PrintRun> run(static_cast<PrintRun*>(data));
  if (error) std::fprintf(stderr, "lectorn: printing failed: %s\n", error->message);
  run->reply(error ? Outcome::error("print failed") : Outcome::json("\"printed\""));
}

void send_to_printer(std::unique_ptr<PrintRun> run, const std::string& pdf) {
  g_autofree char* path = nullptr;
  const int fd = g_file_open_tmp("lectorn-print-XXXXXX.pdf", &path, nullptr);
  if (fd < 0) return run->reply(Outcome::error("print failed"));
  run->file = path;
  const bool written = write(fd, pdf.data(), pdf.size()) == static_cast<ssize_t>(pdf.size());
  close(fd);
  if (!written) return run->reply(Outcome::error("print failed"));
  // the file holds the chosen pages already: the print system prints all of it
  gtk_print_settings_set_print_pages(run->settings, GTK_PRINT_PAGES_ALL);
  gtk_print_settings_set_page_ranges(run->settings, nullptr, 0);
  GtkPrintJob* job = gtk_print_job_new(run->title.c_str(), run->printer, run->settings, run->setup);
  g_autoptr(GError) error = nullptr;
  if (!gtk_print_job_set_source_file(job, run->file.c_str(), &error)) {
    g_object_unref(job);
    return run->reply(Outcome::error("print failed"));
  }
  gtk_print_job_send(job, on_sent, run.release(), nullptr);
  g_object_unref(job);
}

// What the dialog needs to go on once the user has answered it.
struct Asked {
  std::unique_ptr<PrintRun> run;
  int fd = -1;
  int page = 1;
  std::uint64_t size = 0;
  ~Asked() {
    if (fd >= 0) close(fd);
  }
};

void make_pages(std::unique_ptr<Asked> asked) {
  std::string pages = chosen_pages(asked->run->settings, asked->page);
  const std::string helper = preview_helper();
  const int seccomp = helper.empty() ? -1 : preview_seccomp_fd();
  if (seccomp < 0) return asked->run->reply(Outcome::error("print failed"));
  RunLimits limits;
  limits.address_space = kPrintMemoryBound;
  limits.cpu_seconds = kPrintCpuSeconds;
  limits.wall_ms = kPrintWallMs;
  limits.output_bound = static_cast<std::size_t>(
      std::min<std::uint64_t>(kPrintOutputMost, asked->size * kPrintOutputFactor + kPrintOutputMargin));
  // every page: the helper reads "all" as the whole document
  if (pages.empty()) pages = "all";
  const int fd = asked->fd;
  asked->fd = -1;  // the run takes it
  PrintRun* raw = asked->run.release();
  GSubprocess* process = run_bounded(helper_command(helper, {"--print", pages}), fd, {{seccomp, kPreviewSeccompFd}},
                                     limits, [raw](RunResult result) {
                                       std::unique_ptr<PrintRun> run(raw);
                                       if (!result.ok) {
                                         std::fprintf(stderr, "lectorn: printing: the pages were not made (%s)\n",
                                                      result.why_not.c_str());
                                         return run->reply(Outcome::error("print failed"));
                                       }
                                       send_to_printer(std::move(run), result.output);
                                     });
  if (!process) std::unique_ptr<PrintRun>(raw)->reply(Outcome::error("print failed"));
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
  GtkPrintUnixDialog* pd = GTK_PRINT_UNIX_DIALOG(dialog);
  if (response != GTK_RESPONSE_OK) {
    gtk_widget_destroy(GTK_WIDGET(dialog));
    return asked->run->reply(Outcome::json("\"cancelled\""));
  }
  PrintRun& run = *asked->run;
  run.printer = GTK_PRINTER(g_object_ref(gtk_print_unix_dialog_get_selected_printer(pd)));
  run.settings = gtk_print_unix_dialog_get_settings(pd);
  if (last_settings) g_object_unref(last_settings);
  last_settings = gtk_print_settings_copy(run.settings);
  run.setup = GTK_PAGE_SETUP(g_object_ref(gtk_print_unix_dialog_get_page_setup(pd)));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (!gtk_printer_accepts_pdf(run.printer)) return run.reply(Outcome::error("print failed"));
  make_pages(std::move(asked));
}

}  // namespace

void print_document(std::int64_t handle, int page, const std::string& title, Reply reply) {
  HostState* state = host().state.get();
  auto open = state ? state->documents.find(handle) : std::nullopt;
  if (!open || !host().main_window) return reply(Outcome::error("print failed"));
  auto asked = std::make_unique<Asked>();
  asked->run = std::make_unique<PrintRun>();
  asked->run->reply = std::move(reply);
  asked->run->title = title;
  asked->page = page;
  asked->size = open->size;
  // a descriptor of its own (its own offset) for the helper
  const std::string self = "/proc/self/fd/" + std::to_string(open->fd);
  asked->fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (asked->fd < 0) return asked->run->reply(Outcome::error("print failed"));

  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, GTK_WINDOW(host().main_window));
  GtkPrintUnixDialog* pd = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (last_settings) {
    // the printer and choices of the last print; the pages are chosen anew
    g_autoptr(GtkPrintSettings) again = gtk_print_settings_copy(last_settings);
    gtk_print_settings_set_print_pages(again, GTK_PRINT_PAGES_ALL);
    gtk_print_unix_dialog_set_settings(pd, again);
  }
  gtk_print_unix_dialog_set_current_page(pd, page - 1);
  gtk_print_unix_dialog_set_manual_capabilities(
      pd, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                            GTK_PRINT_CAPABILITY_GENERATE_PDF));
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), asked.release());
  gtk_widget_show(dialog);
}

}  // namespace lectorn
