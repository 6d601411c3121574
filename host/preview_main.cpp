// lectorn-preview: draws the first page of a PDF the reader has never shown, for the window's first
// frame, while the reader itself starts. The host runs it inside bubblewrap (no network, no home,
// the file only as its standard input), bounded in time and memory; it writes the page's pixels to
// standard output and nothing else.
//
//   lectorn-preview WIDTH HEIGHT MARGIN < file.pdf
//
// The page is fitted as the reader fits it: the largest scale at which it fits the view less the
// margin, its size in whole pixels (rounded down). Output: "LECTORN-PREVIEW <w> <h> <scale>\n", then
// w*h pixels of 4 bytes (cairo's ARGB32, native byte order), row after row.
#include <cairo.h>
#include <poppler.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr rlim_t kMemoryBound = 1536ull * 1024 * 1024;
constexpr unsigned kSecondsBound = 4;
constexpr double kMaxPixels = 32.0 * 1024 * 1024;

bool write_all(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  rlimit bound{kMemoryBound, kMemoryBound};
  setrlimit(RLIMIT_AS, &bound);
  alarm(kSecondsBound);
  const int view_w = std::atoi(argv[1]);
  const int view_h = std::atoi(argv[2]);
  const int margin = std::atoi(argv[3]);
  if (view_w <= 0 || view_h <= 0 || margin < 0 || view_w > 16384 || view_h > 16384) return 2;

  GError* error = nullptr;
  PopplerDocument* doc = poppler_document_new_from_fd(STDIN_FILENO, nullptr, &error);
  if (!doc) return 3;  // damaged, or protected by a password: no preview
  PopplerPage* page = poppler_document_get_n_pages(doc) > 0 ? poppler_document_get_page(doc, 0) : nullptr;
  if (!page) return 3;
  double page_w = 0, page_h = 0;
  poppler_page_get_size(page, &page_w, &page_h);
  if (!(page_w > 0) || !(page_h > 0)) return 3;
  const double avail_w = std::max(1, view_w - margin);
  const double avail_h = std::max(1, view_h - margin);
  const double scale = std::min(avail_h / page_h, avail_w / page_w);
  const int w = static_cast<int>(std::floor(page_w * scale));
  const int h = static_cast<int>(std::floor(page_h * scale));
  if (w <= 0 || h <= 0 || static_cast<double>(w) * h > kMaxPixels) return 3;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // letters as the reader's canvas draws them: smoothed, neither hinted nor snapped to pixels
  cairo_font_options_t* fonts = cairo_font_options_create();
  cairo_font_options_set_antialias(fonts, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fonts, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fonts, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, fonts);
  cairo_font_options_destroy(fonts);
  cairo_scale(cr, scale, scale);
  poppler_page_render(page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  char header[96];
  const int n = std::snprintf(header, sizeof header, "LECTORN-PREVIEW %d %d %.9g\n", w, h, scale);
  if (!write_all(header, static_cast<size_t>(n))) return 4;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y)
    if (!write_all(data + static_cast<size_t>(y) * stride, static_cast<size_t>(w) * 4)) return 4;
  return 0;
}
