// The resume picture on screen: taken when the reader leaves a document's view, shown over the
// window at the next open of that document (at start before the web view exists, later while the
// reader loads), and taken away on the reader's first frame of the same view.
//
// Pictures live in the user's cache directory, in "resume/" beside the web view's cache, one PNG and
// one description per document, the user's alone (0700 directory, 0600 files); at most 12, and only
// for documents of the recent list.
#include <cairo.h>
#include <glib/gstdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data_store.h"
#include "gtk_host.h"
#include "identity.h"
#include "file_access.h"
#include "preview_sandbox.h"
#include "resume_picture.h"
#include "sandbox.h"
#include "trace.h"

namespace lectorn {
namespace {

using nlohmann::json;

constexpr std::size_t kKeepPictures = 12;
// A picture the reader never takes away (an open that failed without saying so) goes after this.
constexpr guint kGiveUpMs = 10000;
// How long a preview takes to fade into the reader's own first frame.
constexpr int kFadeMs = 150;
// A data file larger than this is not read here: no picture, the reader reads it as always.
constexpr goffset kMaxDataBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxViewText = 2048;
constexpr std::size_t kMaxHeldKeys = 64;

// The web page's name of a key (KeyboardEvent.key), or nothing for a modifier pressed alone.
std::optional<std::string> dom_key_name(guint keyval) {
  static const std::pair<guint, const char*> kNamed[] = {
      {GDK_KEY_Right, "ArrowRight"}, {GDK_KEY_KP_Right, "ArrowRight"}, {GDK_KEY_Left, "ArrowLeft"},
      {GDK_KEY_KP_Left, "ArrowLeft"}, {GDK_KEY_Up, "ArrowUp"}, {GDK_KEY_KP_Up, "ArrowUp"},
      {GDK_KEY_Down, "ArrowDown"}, {GDK_KEY_KP_Down, "ArrowDown"}, {GDK_KEY_Page_Up, "PageUp"},
      {GDK_KEY_KP_Page_Up, "PageUp"}, {GDK_KEY_Page_Down, "PageDown"}, {GDK_KEY_KP_Page_Down, "PageDown"},
      {GDK_KEY_Home, "Home"}, {GDK_KEY_KP_Home, "Home"}, {GDK_KEY_End, "End"}, {GDK_KEY_KP_End, "End"},
      {GDK_KEY_Return, "Enter"}, {GDK_KEY_KP_Enter, "Enter"}, {GDK_KEY_Escape, "Escape"},
      {GDK_KEY_Tab, "Tab"}, {GDK_KEY_BackSpace, "Backspace"}, {GDK_KEY_Delete, "Delete"},
      {GDK_KEY_space, " "}, {GDK_KEY_KP_Space, " "},
  };
  for (const auto& [k, name] : kNamed)
    if (k == keyval) return std::string(name);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return "F" + std::to_string(keyval - GDK_KEY_F1 + 1);
  const gunichar c = gdk_keyval_to_unicode(keyval);
  if (c == 0 || g_unichar_iscntrl(c)) return std::nullopt;
  char utf8[8] = {};
  g_unichar_to_utf8(c, utf8);
  return std::string(utf8);
}

struct Shown {
  GtkOverlay* overlay = nullptr;  // the window's layer above the web view
  GtkWidget* area = nullptr;      // draws the picture while one is shown
  cairo_surface_t* surface = nullptr;
  ResumeMeta meta;
  guint give_up = 0;
  bool drawn = false;
  bool removing = false;
  bool preview = false;  // a first page drawn by the preview helper, not a kept picture
  // The reader's offer that the picture answers (0: none yet). Each offer has a number of its own,
  // so that the end of an overtaken open never takes away the picture of the open that overtook it.
  std::int64_t offer = 0;
  // A preview hands over with a short fade: another renderer drew it, and where the two differ
  // (a soft mask, a blend) the page changes softly instead of in one frame.
  double alpha = 1.0;
  gint64 fade_start = 0;
  std::function<void()> after_first_draw;
  // From the start until the reader asks for the picture, keys pressed while the picture shows are
  // meant for its document and kept for the reader, which cannot take them yet.
  bool holding_keys = false;
  json held_keys = json::array();
  // Answers waiting for the picture to be gone (the reader's page number and toasts wait for it).
  std::vector<std::function<void()>> when_gone;
};

Shown& shown() {
  static Shown s;
  return s;
}

void say(const std::string& what) {
  // under automation the tests read what happened to the picture; the path is never printed
  if (host().automation || g_getenv("LECTORN_TRACE")) {
    std::fprintf(stderr, "lectorn: resume picture %s\n", what.c_str());
    std::fflush(stderr);
  }
}

std::string resume_dir() { return host().context->cache_dir + "/resume"; }

std::string languages_text() {
  std::string out;
  for (const char* const* n = g_get_language_names(); *n; ++n) out += std::string(out.empty() ? "" : ":") + *n;
  return out;
}

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::int64_t ctime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

bool file_facts(const std::string& path, ResumeFacts& facts) {
  GStatBuf st{};
  if (g_stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  facts.size = static_cast<std::int64_t>(st.st_size);
  facts.mtime_ns = mtime_ns(st);
  facts.device = static_cast<std::uint64_t>(st.st_dev);
  facts.inode = static_cast<std::uint64_t>(st.st_ino);
  facts.ctime_ns = ctime_ns(st);
  return true;
}

// A description is small; anything larger is not one of ours.
constexpr std::size_t kMaxMetaBytes = 64 * 1024;
// A picture is a compressed window: never larger than its pixels plus PNG's framing.
constexpr std::size_t kMaxPictureBytes = 64 * 1024 * 1024;

// The pictures' folder as a descriptor that closes itself (-1: not usable).
struct Folder {
  int fd;
  explicit Folder(const std::string& dir, bool create = false) : fd(open_picture_folder(dir, create)) {}
  ~Folder() {
    if (fd >= 0) close(fd);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

std::optional<ResumeMeta> kept_meta(const std::string& stem, const std::string& dir) {
  Folder folder(dir);
  if (folder.fd < 0) return std::nullopt;
  auto text = read_file_at(folder.fd, stem + ".json", kMaxMetaBytes);
  if (!text) return std::nullopt;
  return parse_resume_meta(*text);
}

// The reader's key for a path: the path itself, with its links resolved where it can be.
std::string path_key(const std::string& path) {
  g_autofree char* real = realpath(path.c_str(), nullptr);
  return real ? std::string(real) : path;
}

std::string cache_dir_now() { return std::string(g_get_user_cache_dir()) + "/" + kIdentifier; }

// The kept picture of the launch path, read and decoded on a thread of its own while the host
// registers on the session bus and GTK starts.
struct Prefetched {
  std::string key;
  std::optional<ResumeMeta> meta;
  cairo_surface_t* surface = nullptr;
  bool decoded = false;  // a decode was tried (a picture that failed once is not decoded again)
};

std::future<Prefetched>& prefetched() {
  static std::future<Prefetched> f;
  return f;
}

// The kept picture of `stem`, decoded only when its header gives the size its description says.
cairo_surface_t* decode_picture(const std::string& dir, const std::string& stem, const ResumeMeta& meta) {
  Folder folder(dir);
  if (folder.fd < 0 || meta.width <= 0 || meta.height <= 0 || meta.scale <= 0) return nullptr;
  const std::uint64_t pixels = static_cast<std::uint64_t>(meta.width) * meta.scale * meta.height * meta.scale;
  auto bytes = read_file_at(folder.fd, stem + ".png", std::min<std::uint64_t>(kMaxPictureBytes, pixels * 4 + 65536));
  if (!bytes) return nullptr;
  const auto size = png_size(*bytes);
  if (!size || size->first != static_cast<std::uint32_t>(meta.width * meta.scale) ||
      size->second != static_cast<std::uint32_t>(meta.height * meta.scale))
    return nullptr;
  struct Reading {
    const std::string* bytes;
    std::size_t at;
  } reading{&*bytes, 0};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      +[](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reading*>(closure);
        if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reading);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_width(surface) != meta.width * meta.scale ||
      cairo_image_surface_get_height(surface) != meta.height * meta.scale) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_set_device_scale(surface, meta.scale, meta.scale);
  return surface;
}

void drop_surface() {
  Shown& s = shown();
  if (s.surface) cairo_surface_destroy(s.surface);
  s.surface = nullptr;
}

void save_proof(const char* name) {
  const char* dir = g_getenv("LECTORN_RESUME_PROOF");
  GtkWindow* window = host().main_window;
  if (!dir || !window) return;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window) return;
  g_autoptr(GdkPixbuf) pixels = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                                           gdk_window_get_height(gdk_window));
  if (!pixels) return;
  // a plain PPM, which the tests read without an image library
  const int width = gdk_pixbuf_get_width(pixels), height = gdk_pixbuf_get_height(pixels);
  const int channels = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
  const guchar* data = gdk_pixbuf_read_pixels(pixels);
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.append(reinterpret_cast<const char*>(data + y * stride + x * channels), 3);
  const std::string file = std::string(dir) + "/" + name + ".ppm";
  g_file_set_contents(file.c_str(), out.data(), static_cast<gssize>(out.size()), nullptr);
}

void remove_picture(const std::string& why) {
  Shown& s = shown();
  s.holding_keys = false;
  s.held_keys = json::array();
  if (s.give_up) g_source_remove(s.give_up);
  s.give_up = 0;
  if (!s.area) return;
  gtk_widget_destroy(s.area);
  s.area = nullptr;
  s.removing = false;
  drop_surface();
  trace_mark("resume-picture-removed");
  say("removed: " + why);
  for (auto& gone : std::exchange(s.when_gone, {})) gone();
  if (g_getenv("LECTORN_RESUME_PROOF") && host().main_window) {
    // what the screen shows once the frame without the picture has been painted
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(host().main_window));
    if (clock) {
      static gulong handler = 0;
      handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer) {
                                   g_signal_handler_disconnect(c, handler);
                                   g_idle_add_full(G_PRIORITY_HIGH_IDLE, +[](gpointer) -> gboolean {
                                     save_proof("after");
                                     return G_SOURCE_REMOVE;
                                   }, nullptr, nullptr);
                                 }), nullptr);
    }
  }
}

gboolean draw_picture(GtkWidget* widget, cairo_t* cr, gpointer) {
  Shown& s = shown();
  if (!s.surface) return FALSE;
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  if (width != s.meta.width || height != s.meta.height || gtk_widget_get_scale_factor(widget) != s.meta.scale) {
    // the window came up at another size than the picture's: it would not show the coming view
    drop_surface();
    g_idle_add(+[](gpointer) -> gboolean {
      remove_picture("the window has another size");
      return G_SOURCE_REMOVE;
    }, nullptr);
  } else {
    cairo_set_source_surface(cr, s.surface, 0, 0);
    if (s.alpha < 1.0)
      cairo_paint_with_alpha(cr, s.alpha);
    else
      cairo_paint(cr);
    if (!s.drawn) trace_mark("resume-picture-drawn");
  }
  if (!s.drawn) {
    s.drawn = true;
    if (s.after_first_draw) {
      // what waited for the picture (the web view) starts once this frame is on its way
      auto next = std::move(s.after_first_draw);
      s.after_first_draw = nullptr;
      auto* boxed = new std::function<void()>(std::move(next));
      g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
        // the frame reaches the display server first: what comes next (the web engine's load, the
        // web view) holds this thread for a while
        gdk_display_sync(gdk_display_get_default());
        guarded("resume", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      }, boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
  }
  return TRUE;
}

void install_picture(cairo_surface_t* surface, const ResumeMeta& meta, bool preview);

// Shows a kept picture over the window when it fits the view about to be drawn. `width`/`height`:
// the view's size in logical pixels (0: the window's size is not known yet; checked when drawn).
bool show_kept(const std::string& path, int width, int height, int scale) {
  Shown& s = shown();
  if (!s.overlay) return false;
  const std::string key = path_key(path);
  Prefetched early;
  if (prefetched().valid()) early = prefetched().get();
  if (early.key != key && early.surface) {
    cairo_surface_destroy(early.surface);
    early = {};
  }
  auto meta = early.key == key ? early.meta : kept_meta(resume_stem(key), resume_dir());
  if (!meta || meta->path != key) {
    say("not kept");
    return false;
  }
  // a decoded picture that is not shown goes
  struct Drop {
    cairo_surface_t*& s;
    ~Drop() { if (s) cairo_surface_destroy(s); }
  } drop{early.surface};
  ResumeFacts facts;
  if (!file_facts(key, facts)) return false;
  facts.width = width ? width : meta->width;
  facts.height = height ? height : meta->height;
  facts.scale = scale ? scale : meta->scale;
  facts.languages = languages_text();
  if (auto why = resume_mismatch(*meta, facts, read_data_json())) {
    say("not shown: " + *why);
    return false;
  }
  cairo_surface_t* surface = early.surface || (early.key == key && early.decoded)
                                 ? early.surface
                                 : decode_picture(resume_dir(), resume_stem(key), *meta);
  early.surface = nullptr;
  if (!surface) {
    say("not shown: the picture is damaged");
    return false;
  }
  install_picture(surface, *meta, false);
  return true;
}

void install_picture(cairo_surface_t* surface, const ResumeMeta& meta, bool preview) {
  Shown& s = shown();
  // the preview that arrives after the start keeps holding the keys meant for it
  const bool holding = s.holding_keys;
  remove_picture("another picture");
  s.holding_keys = holding;
  s.surface = surface;
  s.meta = meta;
  s.preview = preview;
  s.alpha = 1.0;
  s.fade_start = 0;
  s.drawn = false;
  s.area = gtk_drawing_area_new();
  g_signal_connect(s.area, "draw", G_CALLBACK(draw_picture), nullptr);
  gtk_overlay_add_overlay(s.overlay, s.area);
  gtk_widget_show(s.area);
  s.give_up = g_timeout_add(kGiveUpMs, +[](gpointer) -> gboolean {
    shown().give_up = 0;
    remove_picture("the reader did not take it away");
    return G_SOURCE_REMOVE;
  }, nullptr);
  trace_mark(preview ? "preview-shown" : "resume-picture-shown");
  say(preview ? "shown (first page preview)" : "shown");
}

std::string png_bytes(cairo_surface_t* surface) {
  std::string out;
  cairo_surface_write_to_png_stream(surface, +[](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  }, &out);
  return out;
}

// Keeps the newest pictures of the documents in the recent list; deletes the rest and anything
// else in the folder that is not a complete picture.
void prune_pictures() {
  const std::string dir = resume_dir();
  Folder folder(dir);
  if (folder.fd < 0) return;
  const std::vector<std::string> names = folder_names(folder.fd);
  const std::set<std::string> present(names.begin(), names.end());
  std::vector<KeptPicture> kept;
  std::vector<std::string> strays;
  for (const std::string& n : names) {
    // names of any other form are not the program's: they stay as they are
    if (!is_picture_file_name(n)) continue;
    if (n.find(".tmp-") != std::string::npos) {
      strays.push_back(n);  // a write that never finished
    } else if (g_str_has_suffix(n.c_str(), ".json")) {
      const std::string stem = n.substr(0, n.size() - 5);
      struct stat st{};
      fstatat(folder.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      auto meta = kept_meta(stem, dir);
      kept.push_back({stem, meta ? meta->path : "", mtime_ns(st)});
    } else if (!present.count(n.substr(0, n.size() - 4) + ".json")) {
      strays.push_back(n);  // a picture without its description
    }
  }
  // the recent list holds paths as they were opened, a picture the path with its links resolved
  std::vector<std::string> recents = recent_paths(read_data_json());
  for (auto& r : recents) r = path_key(r);
  for (const auto& stem : pictures_to_delete(kept, recents, kKeepPictures)) {
    unlinkat(folder.fd, (stem + ".json").c_str(), 0);
    unlinkat(folder.fd, (stem + ".png").c_str(), 0);
  }
  for (const auto& n : strays) unlinkat(folder.fd, n.c_str(), 0);
}

struct Capture {
  ResumeMeta meta;
  Reply reply;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Capture> capture(static_cast<Capture*>(data));
  guarded("resume", [&] {
    g_autoptr(GError) error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!surface) return capture->reply(Outcome::error(std::string("no picture: ") + (error ? error->message : "")));
    ResumeMeta& meta = capture->meta;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(source));
    const bool fits = cairo_image_surface_get_width(surface) == meta.width * scale &&
                      cairo_image_surface_get_height(surface) == meta.height * scale;
    meta.scale = scale;
    std::string bytes = fits ? png_bytes(surface) : "";
    cairo_surface_destroy(surface);
    if (bytes.empty()) return capture->reply(Outcome::error("no picture: the view changed size"));
    Folder folder(resume_dir(), true);
    if (folder.fd < 0) return capture->reply(Outcome::error("the pictures' folder cannot be used"));
    const std::string stem = resume_stem(meta.path);
    // the picture first, its description last: a picture without one is never shown
    unlinkat(folder.fd, (stem + ".json").c_str(), 0);
    if (!write_file_at(folder.fd, stem + ".png", bytes) || !write_file_at(folder.fd, stem + ".json", resume_meta_text(meta)))
      return capture->reply(Outcome::error("the picture could not be written"));
    prune_pictures();
    trace_mark("resume-picture-taken");
    say("taken");
    capture->reply(Outcome::json("true"));
  });
}


// ---- The first page of a document never shown before ------------------------------------------

// The reader's page margin (what it leaves free around a fitted page) and paper colours.
constexpr int kFitMargin = 48;
constexpr double kPaper[] = {0xf4 / 255.0, 0xec / 255.0, 0xd8 / 255.0};
constexpr double kPaperDeep[] = {0xea / 255.0, 0xdf / 255.0, 0xc4 / 255.0};
constexpr double kNightPaper[] = {0x2a / 255.0, 0x27 / 255.0, 0x22 / 255.0};
constexpr double kNightPaperDeep[] = {0x1d / 255.0, 0x1b / 255.0, 0x18 / 255.0};
// How long the web view waits for the preview before it starts anyway: a text page is drawn well
// within it; a page that takes longer (a huge scan) must not hold the reader's own start back.
constexpr guint kPreviewWaitMs = 300;
// The preview helper's bounds, set by the host before it runs: its memory, its processor time, how
// long the host waits for it, and the size of its answer's first line.
constexpr rlim_t kPreviewMemoryBound = 1536ull * 1024 * 1024;
constexpr rlim_t kPreviewCpuSeconds = 4;
constexpr guint kPreviewWallMs = 5000;
constexpr std::size_t kPreviewHeaderBound = 96;


// A box's shadow mask blurred by three box passes each way (close to the Gaussian of a CSS shadow).
// The mask of a box is one line across times one line down, and a box blur keeps that apart: the
// blurred mask is the product of the two lines blurred alone, so no page-sized buffer is blurred.
std::vector<float> blur_line(int size, int pad, double sigma) {
  const int radius = std::max(1, static_cast<int>(std::lround(std::sqrt(4.0 * sigma * sigma + 1.0) / 2.0)));
  const int n = size + 2 * pad;
  std::vector<float> a(static_cast<size_t>(n), 0.f), out(static_cast<size_t>(n));
  std::fill(a.begin() + pad, a.begin() + pad + size, 1.f);
  for (int pass = 0; pass < 3; ++pass) {
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < n) ? a[i] : 0;
    for (int i = 0; i < n; ++i) {
      out[i] = sum / (2 * radius + 1);
      const int add = i + radius + 1, drop = i - radius;
      sum += (add < n ? a[add] : 0) - (drop >= 0 ? a[drop] : 0);
    }
    a.swap(out);
  }
  return a;
}

// One CSS box shadow of a w×h box standing at (x, y): offset dy, blur radius, colour.
void paint_shadow(cairo_t* cr, int x, int y, int w, int h, int dy, double blur, double r, double g, double b, double alpha) {
  const int pad = static_cast<int>(std::ceil(blur * 1.5)) + 2;
  const int mw = w + 2 * pad, mh = h + 2 * pad;
  const std::vector<float> across = blur_line(w, pad, blur / 2.0), down = blur_line(h, pad, blur / 2.0);
  cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
  unsigned char* data = cairo_image_surface_get_data(a8);
  const int stride = cairo_image_surface_get_stride(a8);
  for (int yy = 0; yy < mh; ++yy)
    for (int xx = 0; xx < mw; ++xx)
      data[yy * stride + xx] = static_cast<unsigned char>(std::lround(std::clamp(across[xx] * down[yy], 0.f, 1.f) * 255));
  cairo_surface_mark_dirty(a8);
  cairo_set_source_rgba(cr, r, g, b, alpha);
  cairo_mask_surface(cr, a8, x - pad, y + dy - pad);
  cairo_surface_destroy(a8);
}

// The page tone on a drawn page's pixels, as the reader's filters show it: sepia maps white to warm
// paper and black to dark brown; night is invert(0.9) then hue-rotate(180deg).
void tone_page(cairo_surface_t* page, const std::string& tone) {
  if (tone != "sepia" && tone != "night") return;
  cairo_surface_flush(page);
  unsigned char* data = cairo_image_surface_get_data(page);
  const int w = cairo_image_surface_get_width(page), h = cairo_image_surface_get_height(page);
  const int stride = cairo_image_surface_get_stride(page);
  auto clamp = [](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = row[x];
      const double r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      double out[3];
      if (tone == "sepia") {
        out[0] = 0.694 * r + 67;
        out[1] = 0.722 * g + 52;
        out[2] = 0.714 * b + 34;
      } else {
        const double ir = 229.5 - 0.8 * r, ig = 229.5 - 0.8 * g, ib = 229.5 - 0.8 * b;
        out[0] = -0.574 * ir + 1.43 * ig + 0.144 * ib;
        out[1] = 0.426 * ir + 0.43 * ig + 0.144 * ib;
        out[2] = 0.426 * ir + 1.43 * ig - 0.856 * ib;
      }
      row[x] = (p & 0xff000000u) | (clamp(out[0]) << 16) | (clamp(out[1]) << 8) | clamp(out[2]);
    }
  }
  cairo_surface_mark_dirty(page);
}

// The reading screen as the reader draws it for a page alone: the paper, the page's shadow, the page.
cairo_surface_t* compose_preview(int width, int height, cairo_surface_t* page) {
  const bool night = saved_page_tone() == "night";
  const double* paper_colour = night ? kNightPaper : kPaper;
  const double* deep_colour = night ? kNightPaperDeep : kPaperDeep;
  tone_page(page, saved_page_tone());
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(out);
  // radial-gradient(ellipse at center, paper 55%, deep paper 100%), farthest-corner
  cairo_pattern_t* paper = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
  cairo_pattern_add_color_stop_rgb(paper, 0, paper_colour[0], paper_colour[1], paper_colour[2]);
  cairo_pattern_add_color_stop_rgb(paper, 0.55, paper_colour[0], paper_colour[1], paper_colour[2]);
  cairo_pattern_add_color_stop_rgb(paper, 1, deep_colour[0], deep_colour[1], deep_colour[2]);
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, 1.0 / (width / 2.0 * M_SQRT2), 1.0 / (height / 2.0 * M_SQRT2));
  cairo_matrix_translate(&m, -width / 2.0, -height / 2.0);
  cairo_pattern_set_matrix(paper, &m);
  cairo_set_source(cr, paper);
  cairo_paint(cr);
  cairo_pattern_destroy(paper);
  const int pw = cairo_image_surface_get_width(page), ph = cairo_image_surface_get_height(page);
  // centred as the reader's page is, on whole pixels (a half pixel goes right and down)
  const int x = static_cast<int>(std::floor((width - pw) / 2.0 + 0.5)), y = static_cast<int>(std::floor((height - ph) / 2.0 + 0.5));
  // box-shadow: 0 6px 24px rgba(90, 70, 40, 0.28), 0 2px 6px rgba(90, 70, 40, 0.18); the first on top
  paint_shadow(cr, x, y, pw, ph, 2, 6, 90 / 255.0, 70 / 255.0, 40 / 255.0, 0.18);
  paint_shadow(cr, x, y, pw, ph, 6, 24, 90 / 255.0, 70 / 255.0, 40 / 255.0, 0.28);
  cairo_set_source_surface(cr, page, x, y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return out;
}

struct Preview {
  std::string key;
  int width = 0, height = 0;
  GSubprocess* process = nullptr;
  guint bound = 0;
  bool refused = false;  // the reader asked before the page came: too late now
  bool tried = false;    // the helper was asked for (or refused) at the program's start
  // a page that came before the window was there to show it (nullptr: none came)
  bool came_early = false;
  cairo_surface_t* early_page = nullptr;
  std::function<void()> then;
};

Preview& preview() {
  static Preview p;
  return p;
}

void preview_finished(cairo_surface_t* page) {
  Preview& p = preview();
  if (!shown().overlay && !p.refused) {
    // drawn before the window was made: it shows with the window's first frame
    p.came_early = true;
    p.early_page = page;
    return;
  }
  if (p.bound) g_source_remove(p.bound);
  p.bound = 0;
  if (page && !p.refused && shown().overlay && host().main_window) {
    ResumeMeta meta;
    meta.path = p.key;
    meta.width = p.width;
    meta.height = p.height;
    meta.scale = 1;
    install_picture(compose_preview(p.width, p.height, page), meta, true);
  }
  if (page) cairo_surface_destroy(page);
  if (p.then) {
    // the web view waited for the preview: it starts once the preview's frame is drawn
    auto then = std::move(p.then);
    p.then = nullptr;
    if (shown().area && !shown().drawn) shown().after_first_draw = std::move(then);
    else then();
  }
}

void on_preview_output(RunResult result) {
  guarded("preview", [&] {
    Preview& p = preview();
    p.process = nullptr;
    cairo_surface_t* page = nullptr;
    const std::string& out = result.output;
    const char* data = out.data();
    const gsize size = out.size();
    int w = 0, h = 0, consumed = 0;
    if (result.ok && std::sscanf(std::string(data, std::min<gsize>(size, 96)).c_str(), "LECTORN-PREVIEW %d %d %*g\n%n", &w, &h,
                                 &consumed) >= 2 && consumed > 0 && w > 0 && h > 0 && w <= p.width && h <= p.height &&
        size == static_cast<gsize>(consumed) + static_cast<gsize>(w) * h * 4) {
      page = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
      unsigned char* px = cairo_image_surface_get_data(page);
      const int stride = cairo_image_surface_get_stride(page);
      for (int y = 0; y < h; ++y) std::memcpy(px + y * stride, data + consumed + static_cast<size_t>(y) * w * 4, static_cast<size_t>(w) * 4);
      cairo_surface_mark_dirty(page);
      trace_mark("preview-drawn-by-helper");
    } else {
      say(result.ok ? "not shown: no first page preview" : "not shown: no first page preview (" + result.why_not + ")");
    }
    preview_finished(page);
  });
}

// A document read before opens where the reader left it, and a page in spread view has a
// neighbour: the preview is only the first page of a document never shown, alone on the screen.
bool preview_fits(const std::string& path, std::int64_t size) {
  const json data = read_data_json();
  if (data.is_object() && data.contains("settings") && data["settings"].is_object() &&
      data["settings"].value("spread", json(false)) == json(true))
    return false;
  g_autofree char* base = g_path_get_basename(path.c_str());
  const std::string id = std::string(base) + "|" + std::to_string(size);
  if (data.is_object() && data.contains("progress") && data["progress"].is_object() && data["progress"].contains(id)) {
    const json& entry = data["progress"][id];
    if (!entry.is_object()) return true;
    const json page = entry.value("page", json(1)), zoom = entry.value("zoom", json(1));
    return page.is_number() && page.get<double>() == 1 && zoom.is_number() && zoom.get<double>() == 1;
  }
  return true;
}

// Runs the helper on `path`; answers whether it runs. Said where the reader's start would ask why.
bool spawn_preview(const std::string& path) {
  const std::string helper = preview_helper();
  if (helper.empty()) return false;
  OpenFile file;
  std::string error;
  if (!open_pdf(path, file, error)) return false;
  if (!preview_fits(path, static_cast<std::int64_t>(file.size))) {
    close(file.fd);
    say("no first page preview: the reader opens another view");
    return false;
  }
  Preview& p = preview();
  p.key = path_key(path);
  p.width = kWindowWidth;
  p.height = kWindowHeight;
  const int seccomp = preview_seccomp_fd();
  if (seccomp < 0) {
    close(file.fd);
    say("no first page preview: no seccomp filter");
    return false;
  }
  // the helper's whole answer is one picture of the view's size; its limits are the host's
  RunLimits limits;
  limits.address_space = kPreviewMemoryBound;
  limits.cpu_seconds = kPreviewCpuSeconds;
  limits.wall_ms = kPreviewWallMs;
  limits.output_bound = kPreviewHeaderBound + static_cast<std::size_t>(p.width) * p.height * 4;
  p.process = run_bounded(preview_command(helper, p.width, p.height, kFitMargin), file.fd, {{seccomp, kPreviewSeccompFd}},
                          limits, on_preview_output);
  if (!p.process) return false;
  trace_mark("preview-started");
  return true;
}

// A preview asked for that is not wanted after all (a kept picture shows, or there is no sandbox).
void drop_preview() {
  Preview& p = preview();
  p.refused = true;
  if (p.process) g_subprocess_force_exit(p.process);
  if (p.early_page) cairo_surface_destroy(p.early_page);
  p.early_page = nullptr;
}

// The window waits for the preview (up to kPreviewWaitMs) before `then` makes the web view.
void wait_for_preview(std::function<void()> then) {
  Preview& p = preview();
  p.then = std::move(then);
  if (p.came_early) {
    p.came_early = false;
    preview_finished(std::exchange(p.early_page, nullptr));
    return;
  }
  p.bound = g_timeout_add(kPreviewWaitMs, +[](gpointer) -> gboolean {
    Preview& pv = preview();
    pv.bound = 0;
    // the web view starts now; a preview that comes later still shows if the reader has not asked
    if (pv.then) {
      auto then = std::move(pv.then);
      pv.then = nullptr;
      then();
    }
    return G_SOURCE_REMOVE;
  }, nullptr);
}

bool start_preview(const std::string& path, std::function<void()> then) {
  Preview& p = preview();
  // the helper reads a file nobody has vetted: never outside its sandbox (one started at the
  // program's start runs inside bubblewrap too, and fails where bubblewrap cannot make it one)
  std::string why_not;
  if (!sandbox_available(why_not)) {
    drop_preview();
    say("no first page preview: no sandbox");
    return false;
  }
  const bool running = p.tried ? p.key == path_key(path) && (p.process || p.came_early) : spawn_preview(path);
  if (!running) return false;
  wait_for_preview(std::move(then));
  return true;
}
}  // namespace

// The data file as the reader left it, or null when there is none it would read.
json read_data_json() {
  const std::string path = data_file();
  GStatBuf st{};
  if (g_stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxDataBytes) return nullptr;
  g_autofree char* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return nullptr;
  std::string content(text, length);
  // a data file the reader would set aside is none here either
  if (!data_text_usable(content)) return nullptr;
  return json::parse(content, nullptr, false);
}

void preview_prestart(const std::string& path) {
  // a document with a kept picture shows that instead
  if (g_file_test((cache_dir_now() + "/resume/" + resume_stem(path_key(path)) + ".json").c_str(), G_FILE_TEST_EXISTS)) return;
  preview().tried = true;
  spawn_preview(path);
}

void resume_prefetch(const std::string& path) {
  // the first page of a document never shown is drawn while the host registers and GTK starts
  preview_prestart(path);
  prefetched() = std::async(std::launch::async, [path] {
    Prefetched out;
    guarded("resume", [&] {
      out.key = path_key(path);
      const std::string dir = cache_dir_now() + "/resume";
      out.meta = kept_meta(resume_stem(out.key), dir);
      if (out.meta && out.meta->path == out.key) {
        out.surface = decode_picture(dir, resume_stem(out.key), *out.meta);
        out.decoded = true;
      }
    });
    return out;
  });
}

void resume_attach(GtkOverlay* overlay) { shown().overlay = overlay; }

bool resume_show_at_start(const std::string& path, std::function<void()> after_first_draw) {
  // the window comes up at its default size; a window manager that gives it another is met when
  // the picture would be drawn
  if (show_kept(path, kWindowWidth, kWindowHeight, 0)) {
    drop_preview();
    shown().after_first_draw = std::move(after_first_draw);
    shown().holding_keys = true;
    return true;
  }
  // a document never shown before: its first page, drawn by the sandboxed preview helper
  const bool started = start_preview(path, std::move(after_first_draw));
  shown().holding_keys = started;
  return started;
}

bool resume_hold_key(const GdkEventKey* event) {
  Shown& s = shown();
  // a key pressed before the page shows acts on what is on screen, as always
  if (!s.holding_keys || !s.area || !s.drawn || s.held_keys.size() >= kMaxHeldKeys) return false;
  auto key = dom_key_name(event->keyval);
  if (!key) return false;  // a modifier alone
  const auto mods = event->state;
  s.held_keys.push_back({{"key", *key},
                         {"ctrlKey", (mods & GDK_CONTROL_MASK) != 0},
                         {"shiftKey", (mods & GDK_SHIFT_MASK) != 0},
                         {"altKey", (mods & GDK_MOD1_MASK) != 0},
                         {"metaKey", (mods & GDK_META_MASK) != 0}});
  return true;
}

void resume_capture(const json& args, Reply reply) {
  WebKitWebView* view = host().view;
  if (!view || !host().state) return reply(Outcome::error("no view"));
  const std::string path = args.at("path").get<std::string>();
  const std::string view_text = args.at("view").get<std::string>();
  if (view_text.size() > kMaxViewText) return reply(Outcome::error("invalid args: view"));
  if (auto error = resume_expect_error(args.at("expect"))) return reply(Outcome::error(std::string("invalid args: ") + *error));
  // the picture belongs to the document the reader reads from: the path must name that very file
  auto open = host().state->documents.find(args.at("handle").get<std::int64_t>());
  struct stat by_fd{}, by_path{};
  const std::string key = path_key(path);
  if (!open || fstat(open->fd, &by_fd) != 0 || ::stat(key.c_str(), &by_path) != 0 || by_fd.st_dev != by_path.st_dev ||
      by_fd.st_ino != by_path.st_ino)
    return reply(Outcome::error("not the document on screen"));
  auto capture = std::make_unique<Capture>();
  ResumeMeta& meta = capture->meta;
  meta.path = key;
  meta.size = static_cast<std::int64_t>(by_fd.st_size);
  meta.mtime_ns = mtime_ns(by_fd);
  meta.device = static_cast<std::uint64_t>(by_fd.st_dev);
  meta.inode = static_cast<std::uint64_t>(by_fd.st_ino);
  meta.ctime_ns = ctime_ns(by_fd);
  meta.width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
  meta.height = gtk_widget_get_allocated_height(GTK_WIDGET(view));
  meta.languages = languages_text();
  meta.view = view_text;
  meta.expect = args.at("expect");
  capture->reply = std::move(reply);
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                               capture.release());
}

json resume_offer(const std::string& path) {
  static std::int64_t offers = 0;
  const std::int64_t id = ++offers;
  Shown& s = shown();
  // a preview still being drawn comes too late once the reader has asked: it stops, so that it
  // does not take the processor from the reader's own first page
  preview().refused = true;
  if (preview().process) g_subprocess_force_exit(preview().process);
  // the reader takes keys itself from now on
  json keys = std::exchange(s.held_keys, json::array());
  s.holding_keys = false;
  trace_mark("resume-offered");
  if (s.area && s.surface && s.meta.path == path_key(path)) {
    s.offer = id;
    if (s.preview)
      return json{{"shown", true}, {"offer", id}, {"preview", true}, {"width", s.meta.width}, {"height", s.meta.height},
                  {"keys", keys}};
    return json{{"shown", true}, {"offer", id}, {"view", s.meta.view}, {"keys", keys}};
  }
  if (s.area) remove_picture("another document opens");
  WebKitWebView* view = host().view;
  if (!view || !gtk_widget_get_mapped(GTK_WIDGET(view))) return json{{"shown", false}};
  const bool ok = show_kept(path, gtk_widget_get_allocated_width(GTK_WIDGET(view)),
                            gtk_widget_get_allocated_height(GTK_WIDGET(view)), gtk_widget_get_scale_factor(GTK_WIDGET(view)));
  if (!ok) return json{{"shown", false}};
  s.offer = id;
  return json{{"shown", true}, {"offer", id}, {"view", s.meta.view}};
}

void resume_done(bool same_view, std::int64_t offer, std::function<void()> gone) {
  Shown& s = shown();
  // the picture on screen answers a newer offer: this one's open was overtaken
  if (!s.area || offer != s.offer) return gone();
  s.when_gone.push_back(std::move(gone));
  if (s.removing) return;
  if (!same_view) return remove_picture("the reader shows another view");
  // Taken away at the next frame: the reader's frame has reached the window by then.
  s.removing = true;
  GtkWidget* window = GTK_WIDGET(host().main_window);
  if (!window) return remove_picture("no window");
  if (s.preview) {
    // the preview fades out over the reader's frame
    if (g_getenv("LECTORN_RESUME_PROOF")) save_proof("before");
    say("fading into the reader's first frame");
    gtk_widget_add_tick_callback(s.area, +[](GtkWidget* area, GdkFrameClock* clock, gpointer) -> gboolean {
      Shown& s = shown();
      const gint64 now = gdk_frame_clock_get_frame_time(clock);
      if (s.fade_start == 0) s.fade_start = now;
      const double done = static_cast<double>(now - s.fade_start) / (kFadeMs * 1000.0);
      if (done >= 1.0) {
        guarded("resume", [] { remove_picture("the reader's first frame is on screen"); });
        return G_SOURCE_REMOVE;
      }
      s.alpha = 1.0 - done;
      gtk_widget_queue_draw(area);
      return G_SOURCE_CONTINUE;
    }, nullptr, nullptr);
    return;
  }
  gtk_widget_add_tick_callback(window, +[](GtkWidget*, GdkFrameClock*, gpointer) -> gboolean {
    guarded("resume", [] {
      if (g_getenv("LECTORN_RESUME_PROOF")) save_proof("before");
      remove_picture("the reader's first frame is on screen");
    });
    return G_SOURCE_REMOVE;
  }, nullptr, nullptr);
}

void resume_prune_soon() {
  static guint pending = 0;
  if (pending) return;
  pending = g_timeout_add(1000, +[](gpointer) -> gboolean {
    pending = 0;
    guarded("resume", [] { prune_pictures(); });
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// The preview helper: beside the program (a build tree), else where it is installed; "" if none.
std::string preview_helper() {
  g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
  if (self) {
    g_autofree char* dir = g_path_get_dirname(self);
    std::string beside = std::string(dir) + "/lectorn-preview";
    if (g_file_test(beside.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return beside;
  }
#ifdef LECTORN_LIBEXEC_DIR
  std::string installed = std::string(LECTORN_LIBEXEC_DIR) + "/lectorn-preview";
  if (g_file_test(installed.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return installed;
#endif
  return "";
}

}  // namespace lectorn
