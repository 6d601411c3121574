// LaunchPdf: the PDFs that launches name, kept for the reader until it has taken its launch path.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace lectorn {

// Until the reader takes its launch path, a path named by this launch or handed over by a later one
// waits here, the newest replacing the older: the reader may not listen for hand-overs yet, and the
// newest request is the one the user wants on screen. Once taken, later paths pass straight on.
class LaunchPdf {
 public:
  // Answers true when the reader has taken its launch path already, so this path is to be sent to
  // it now; false when the path waits for take().
  bool offer(std::string path_text);
  // The newest waiting path, leaving nothing behind; from now on every offer passes on.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> path_;
  bool taken_ = false;
};

// The one LaunchPdf of the program. Registering it twice is a programming error that stops the program.
LaunchPdf& register_launch_pdf();
LaunchPdf& launch_pdf();

}  // namespace lectorn
