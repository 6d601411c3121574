#include "launch_state.h"

#include <memory>

#include "errors.h"

namespace lectorn {

void LaunchPdf::store(std::string path_text) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = std::move(path_text);
}

std::optional<std::string> LaunchPdf::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::string> out;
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
