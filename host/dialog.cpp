// The native open-file dialog.
#include <cctype>

#include "gtk_host.h"
#include "paths.h"

namespace lectorn {
namespace {

// "pdf" -> "*.[pP][dD][fF]": extensions match in any letter case.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    // Letters become a two-letter class and digits stay as they are, so "mp3" gives "*.[mM][pP]3".
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// Carries the reply from open_file_dialog to on_response across the main loop. It is allocated
// when the dialog opens and owned by on_response once the dialog answers.
struct DialogRun {
  GtkFileChooserNative* dialog;
  Reply reply;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  // Taking ownership first frees the run on every way out, an exception stopped by guarded
  // included. The pointer is good for one response only.
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  guarded("open dialog", [&] {
    // Stays null when the user cancels or the choice has no local path, so the caller still gets
    // an answer, JSON null.
    nlohmann::json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
      if (path) {
        // the file the user chose is the reader's to read
        result = path_text(path);
        // The scope is widened before the reply goes out, so the reader can ask for the file as
        // soon as it knows the path.
        host().file_scope.allow_file(result.get<std::string>());
      }
    }
    run->reply(Outcome::json(json_text(result)));
  });
  // Drops the reference gtk_file_chooser_native_new gave. It stands outside guarded so that an
  // exception cannot leak the dialog.
  g_object_unref(native);
}

}  // namespace

void open_file_dialog(const OpenDialogOptions& options, Reply reply) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.c_str(), host().main_window,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the floating reference
  }
  auto* run = new DialogRun{dialog, std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
  // Returns at once; the reply comes later from the main loop, through on_response.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace lectorn
