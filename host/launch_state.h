// LaunchPdf: the PDF named by the launch that started the program, taken once by the reader.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace lectorn {

class LaunchPdf {
 public:
  void store(std::string path_text);
  // The stored path, leaving nothing behind.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> path_;
};

// The one LaunchPdf of the program. Registering it twice is a programming error that stops the program.
LaunchPdf& register_launch_pdf();
LaunchPdf& launch_pdf();

}  // namespace lectorn
