// lectorn-preview: draws the first page of a PDF the reader has never shown, for the window's first
// frame, while the reader itself starts. The host runs it inside bubblewrap (no network, no home,
// the file only as its standard input), bounded in time and memory; it writes the page's pixels to
// standard output and nothing else.
//
//   lectorn-preview WIDTH HEIGHT MARGIN < file.pdf
//   lectorn-preview --print PAGES < file.pdf
//
// The page is fitted as the reader fits it: the largest scale at which it fits the view less the
// margin, its size in whole pixels (rounded down). Output: "LECTORN-PREVIEW <w> <h> <scale>\n", then
// w*h pixels of 4 bytes (cairo's ARGB32, native byte order), row after row.
//
// With --print it writes a PDF of the pages listed in PAGES ("1,3-5", counted from 1, in that
// order) for the print system: each page drawn for printing, at its own size, as vectors where the
// document has them, so that the printer draws it at its own resolution. A document whose
// permissions forbid printing gives nothing (exit 5).
#include <cairo-pdf.h>
#include <cairo.h>
#include <dlfcn.h>
#include <poppler.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// ---- Pictures enlarged as the reader enlarges them ----------------------------------------------
//
// The reader's renderer draws a picture without smoothing once one of its pixels covers more than
// 4/3 of a screen pixel (the picture asks for no interpolation), as a scan shown larger than it
// was made shows its pixels. Poppler smooths up to four times enlarged, so a small scan filling the
// window came out soft in the preview and sharpened a second later when the reader's own frame took
// its place. Poppler tells cairo the filter of every picture it draws; this program's own
// cairo_pattern_set_filter stands before cairo's (the dynamic linker takes the program's symbol
// first) and, while a page is drawn for the screen, turns a smoothing filter into none for a
// picture enlarged beyond that, measured with the page's current transformation as poppler does.
cairo_t* g_screen_page = nullptr;

extern "C" void cairo_pattern_set_filter(cairo_pattern_t* pattern, cairo_filter_t filter) {
  using SetFilter = void (*)(cairo_pattern_t*, cairo_filter_t);
  static const auto real = reinterpret_cast<SetFilter>(dlsym(RTLD_NEXT, "cairo_pattern_set_filter"));
  cairo_surface_t* picture = nullptr;
  if (g_screen_page && filter != CAIRO_FILTER_NEAREST && filter != CAIRO_FILTER_FAST &&
      cairo_pattern_get_surface(pattern, &picture) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_get_type(picture) == CAIRO_SURFACE_TYPE_IMAGE) {
    const int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
    // poppler draws a picture into the unit square of the current transformation
    cairo_matrix_t m;
    cairo_get_matrix(g_screen_page, &m);
    const double across = std::hypot(m.xx, m.yx), down = std::hypot(m.xy, m.yy);
    constexpr double kSmoothUpTo = 4.0 / 3.0;
    if (w > 0 && h > 0 && (across / w > kSmoothUpTo || down / h > kSmoothUpTo)) filter = CAIRO_FILTER_NEAREST;
  }
  real(pattern, filter);
}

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

cairo_status_t write_stream(void*, const unsigned char* data, unsigned int length) {
  return write_all(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// "1,3-5" as page numbers from 1; empty when the list is malformed or names a page outside 1..count.
std::vector<int> page_list(const std::string& text, int count) {
  std::vector<int> pages;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const std::size_t dash = part.find('-');
    char* end = nullptr;
    const long first = std::strtol(part.c_str(), &end, 10);
    long last = first;
    if (dash != std::string::npos) {
      if (end != part.c_str() + dash) return {};
      last = std::strtol(part.c_str() + dash + 1, &end, 10);
    }
    if (*end != '\0' || part.empty() || first < 1 || last < first || last > count) return {};
    for (long p = first; p <= last && pages.size() < 100000; ++p) pages.push_back(static_cast<int>(p));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return pages;
}

// The PDF on standard input. A regular file is mapped, so that poppler reads only what the page
// needs: given the descriptor itself, poppler reads it as a stream, front to back, and a PDF's
// cross-reference table stands at its end (page 1 of a 100 MB file took 0.8 s and 140 MB that
// way). Anything else (a pipe) is read as a stream.
PopplerDocument* open_input() {
  struct stat st{};
  if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (GMappedFile* mapped = g_mapped_file_new_from_fd(STDIN_FILENO, FALSE, nullptr)) {
      GBytes* bytes = g_mapped_file_get_bytes(mapped);
      g_mapped_file_unref(mapped);
      PopplerDocument* doc = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
      g_bytes_unref(bytes);
      return doc;
    }
  }
  return poppler_document_new_from_fd(STDIN_FILENO, nullptr, nullptr);
}

int print_pages(const char* list) {
  PopplerDocument* doc = open_input();
  if (!doc) return 3;
  if (!(poppler_document_get_permissions(doc) & POPPLER_PERMISSIONS_OK_TO_PRINT)) return 5;
  const int count = poppler_document_get_n_pages(doc);
  const std::vector<int> pages = std::string(list) == "all" ? page_list("1-" + std::to_string(count), count) : page_list(list, count);
  if (pages.empty()) return 2;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write_stream, nullptr, 612, 792);
  cairo_t* cr = cairo_create(surface);
  for (const int number : pages) {
    PopplerPage* page = poppler_document_get_page(doc, number - 1);
    if (!page) return 3;
    double w = 0, h = 0;
    poppler_page_get_size(page, &w, &h);
    if (!(w > 0) || !(h > 0)) return 3;
    cairo_pdf_surface_set_size(surface, w, h);
    poppler_page_render_for_printing(page, cr);
    cairo_show_page(cr);
    g_object_unref(page);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--print") {
    // a long document takes a while to print; the host bounds the whole run
    rlimit bound{kMemoryBound, kMemoryBound};
    setrlimit(RLIMIT_AS, &bound);
    return print_pages(argv[2]);
  }
  if (argc != 4) return 2;
  rlimit bound{kMemoryBound, kMemoryBound};
  setrlimit(RLIMIT_AS, &bound);
  alarm(kSecondsBound);
  const int view_w = std::atoi(argv[1]);
  const int view_h = std::atoi(argv[2]);
  const int margin = std::atoi(argv[3]);
  if (view_w <= 0 || view_h <= 0 || margin < 0 || view_w > 16384 || view_h > 16384) return 2;

  PopplerDocument* doc = open_input();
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
  g_screen_page = cr;
  poppler_page_render(page, cr);
  g_screen_page = nullptr;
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
