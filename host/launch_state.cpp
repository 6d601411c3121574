/*
 * Keeps the newest launch path under a mutex until take() switches offer() over for good;
 * register_launch_pdf() must run once before launch_pdf(), or the program panics.
 */
#include "launch_state.h"

#include <memory>

#include "errors.h"

namespace lectorn {

bool LaunchPdf::offer(std::string path_text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The path is not stored here: the caller has to send it on itself.
  if (taken_) return true;
  path_ = std::move(path_text);
  return false;
}

std::optional<std::string> LaunchPdf::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  taken_ = true;
  std::optional<std::string> out;
  // The swap leaves path_ empty; a plain move would leave it holding a moved-from string.
  out.swap(path_);
  return out;
}

namespace {
std::unique_ptr<LaunchPdf>& slot() {
  static std::unique_ptr<LaunchPdf> state;
  return state;
}
}  // namespace

LaunchPdf& register_launch_pdf() {
  if (slot()) panic("state for type 'LaunchPdf' is already being managed");
  slot() = std::make_unique<LaunchPdf>();
  return *slot();
}

LaunchPdf& launch_pdf() {
  if (!slot()) panic("state for type 'LaunchPdf' is not managed");
  return *slot();
}

}  // namespace lectorn
