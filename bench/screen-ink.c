/* screen-ink: starts a program and tells, from the X screen's pixels only, when its page is on screen.
 *
 *   screen-ink still OUT.ppm QUIET_MS TIMEOUT_MS [-- PROGRAM ARG...]
 *       Starts PROGRAM and, each time the screen has changed and then stayed still for QUIET_MS,
 *       writes that frame to OUT.ppm (binary PPM, the whole screen) and says so, until stopped,
 *       the program's end or TIMEOUT_MS.
 *   screen-ink watch SAMPLES EVERY_MS TIMEOUT_MS [-- PROGRAM ARG...]
 *       Starts PROGRAM and reads the screen every EVERY_MS until every group of the samples file
 *       holds: the moment of the first frame that shows the page.
 *   screen-ink run -- PROGRAM ARG...
 *       Starts PROGRAM the same way without reading the screen.
 *   screen-ink window COLOUR
 *       Covers the whole screen with one window of COLOUR (white or black) until stopped: a
 *       screen with paper and no ink, or ink everywhere and no paper.
 *
 * The samples file: lines "g NEED" open a group that holds when at least NEED of its samples
 * hold; lines "s X Y LO HI" are samples, the pixel at X, Y whose luminance (0-255) must lie in
 * LO..HI.
 *
 * PROGRAM is started directly (fork and exec, no shell), with its output on a terminal of its
 * own so that it writes line by line; the output is passed on to this program's standard error.
 * Reports go to standard output, one a line, times in milliseconds since the epoch:
 *   spawned PID T0          the moment just before the program was started
 *   ink T FRAMES            the first frame that shows the page (T: when its copy had arrived)
 *   still T FRAMES          a still frame written (T: the last change before it)
 *   timeout FRAMES          no such frame within TIMEOUT_MS
 *   best F1 F2 ...          for each group, the largest share of its samples that held in a frame
 *                           where every other group held
 *   frame T F1 F2 ...       with SCREEN_INK_FRAMES set, every frame whose shares differ from the last
 *   cpu MS WALL_MS FRAMES   this program's processor time while reading the screen
 *   exit STATUS             the program ended
 * A line "stop" on standard input (or its end) sends SIGTERM to the program. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  int x, y, lo, hi, group;
} Sample;

static Display* dpy;
static XShmSegmentInfo shm;
static XImage* img;
static int rshift, gshift, bshift;
static pid_t child = -1;
static int pty = -1;
static int input_open = 1;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static double cpu_ms(void) {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

static int shift_of(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) mask >>= 1, s++;
  return s;
}

static void die(const char* what) {
  printf("error %s\n", what);
  fflush(stdout);
  if (child > 0) kill(child, SIGTERM);
  exit(2);
}

/* One shared-memory image of w x h, read from the root window at x, y by grab(). */
static void open_image(int w, int h) {
  int scr = DefaultScreen(dpy);
  img = XShmCreateImage(dpy, DefaultVisual(dpy, scr), DefaultDepth(dpy, scr), ZPixmap, NULL, &shm, w, h);
  if (!img || img->bits_per_pixel != 32) die("the screen is not 24/32-bit true colour");
  shm.shmid = shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * h, IPC_CREAT | 0600);
  if (shm.shmid < 0) die("shmget");
  shm.shmaddr = img->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  if (!XShmAttach(dpy, &shm)) die("XShmAttach");
  XSync(dpy, False);
  shmctl(shm.shmid, IPC_RMID, NULL); /* gone once both ends have detached */
  rshift = shift_of(img->red_mask);
  gshift = shift_of(img->green_mask);
  bshift = shift_of(img->blue_mask);
}

static inline unsigned int pixel(int x, int y) {
  return *(unsigned int*)(img->data + (size_t)y * img->bytes_per_line + (size_t)x * 4);
}

static inline int luma(unsigned int p) {
  int r = (p >> rshift) & 255, g = (p >> gshift) & 255, b = (p >> bshift) & 255;
  return (r * 299 + g * 587 + b * 114) / 1000;
}

/* Starts the program with its output on a terminal of its own. */
static void spawn(char** argv) {
  pty = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty < 0 || grantpt(pty) || unlockpt(pty)) die("no terminal for the program");
  const char* name = ptsname(pty);
  double t0 = now_ms();
  child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    setsid();
    int slave = open(name, O_RDWR);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    if (null > 2) close(null);
    close(pty);
    execvp(argv[0], argv);
    fprintf(stderr, "screen-ink: cannot start %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  fcntl(pty, F_SETFL, O_NONBLOCK);
  printf("spawned %d %.3f\n", child, t0);
  fflush(stdout);
}

/* Passes on what the program wrote, answers what standard input asks, and notices the program's
 * end; waits at most timeout ms. Answers 0 once the program has ended. */
static int service(int timeout) {
  struct pollfd fds[2] = {{pty, POLLIN, 0}, {input_open ? 0 : -1, POLLIN, 0}};
  int n = poll(fds, 2, timeout < 0 ? 0 : timeout);
  if (n > 0 && pty >= 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
    char buf[8192];
    ssize_t got;
    while ((got = read(pty, buf, sizeof buf)) > 0) fwrite(buf, 1, got, stderr);
    fflush(stderr);
  }
  if (n > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
    char line[64];
    ssize_t got = read(0, line, sizeof line);
    if (got <= 0 || !strncmp(line, "stop", 4)) {
      if (child > 0) kill(child, SIGTERM);
      if (got <= 0) input_open = 0;
    }
  }
  if (child > 0) {
    int status;
    if (waitpid(child, &status, WNOHANG) == child) {
      char buf[8192];
      ssize_t got;
      while ((got = read(pty, buf, sizeof buf)) > 0) fwrite(buf, 1, got, stderr);
      fflush(stderr);
      printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      fflush(stdout);
      child = -1;
      return 0;
    }
  }
  return child > 0;
}

/* Sleeps until the next tick, serving the program meanwhile. */
static void wait_tick(double* next, double every) {
  *next += every;
  for (;;) {
    double left = *next - now_ms();
    if (left <= 0) break;
    service((int)(left + 0.999));
  }
  if (now_ms() - *next > every) *next = now_ms(); /* fell behind: no burst of catch-up frames */
}

static void serve_until_end(void) {
  while (service(1000)) {
  }
}

static void report_cpu(double cpu0, double wall0, long frames) {
  printf("cpu %.1f %.1f %ld\n", cpu_ms() - cpu0, now_ms() - wall0, frames);
}

static int run_watch(const char* file, double every, double timeout, char** program) {
  FILE* f = fopen(file, "r");
  if (!f) die("cannot read the samples file");
  int cap = 1024, n = 0, groups = 0;
  int need[64] = {0}, best[64] = {0}, size[64] = {0};
  Sample* s = malloc(sizeof(Sample) * cap);
  char kind;
  while (fscanf(f, " %c", &kind) == 1) {
    if (kind == 'g') {
      if (groups == 64 || fscanf(f, "%d", &need[groups]) != 1) die("bad group line");
      groups++;
    } else if (kind == 's') {
      if (n == cap) s = realloc(s, sizeof(Sample) * (cap *= 2));
      if (!groups || fscanf(f, "%d %d %d %d", &s[n].x, &s[n].y, &s[n].lo, &s[n].hi) != 4) die("bad sample line");
      s[n].group = groups - 1;
      size[groups - 1]++;
      n++;
    } else {
      die("bad samples file");
    }
  }
  fclose(f);
  if (!n) die("no samples");
  /* only the rectangle around the samples is read */
  int x0 = s[0].x, y0 = s[0].y, x1 = x0, y1 = y0;
  for (int i = 1; i < n; i++) {
    if (s[i].x < x0) x0 = s[i].x;
    if (s[i].x > x1) x1 = s[i].x;
    if (s[i].y < y0) y0 = s[i].y;
    if (s[i].y > y1) y1 = s[i].y;
  }
  int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  if (x0 < 0 || y0 < 0 || x1 >= sw || y1 >= sh) die("a sample lies off the screen");
  open_image(x1 - x0 + 1, y1 - y0 + 1);
  for (int i = 0; i < n; i++) s[i].x -= x0, s[i].y -= y0;
  Window root = DefaultRootWindow(dpy);

  /* a page already on screen would be some earlier program's */
  if (!XShmGetImage(dpy, root, img, x0, y0, AllPlanes)) die("XShmGetImage");
  int before[64] = {0}, shown = 1;
  for (int i = 0; i < n; i++) {
    int l = luma(pixel(s[i].x, s[i].y));
    if (l >= s[i].lo && l <= s[i].hi) before[s[i].group]++;
  }
  for (int g = 0; g < groups; g++) shown &= before[g] >= need[g];
  if (shown) die("the page is on screen before the program starts");

  if (program) spawn(program);
  double wall0 = now_ms(), cpu0 = cpu_ms(), next = wall0;
  long frames = 0;
  int fired = 0, last[64] = {0}, trace = getenv("SCREEN_INK_FRAMES") != NULL;
  while (now_ms() - wall0 < timeout) {
    if (!XShmGetImage(dpy, root, img, x0, y0, AllPlanes)) die("XShmGetImage");
    double t = now_ms();
    frames++;
    int held[64] = {0};
    for (int i = 0; i < n; i++) {
      int l = luma(pixel(s[i].x, s[i].y));
      if (l >= s[i].lo && l <= s[i].hi) held[s[i].group]++;
    }
    int all = 1, missing = 0;
    for (int g = 0; g < groups; g++)
      if (held[g] < need[g]) all = 0, missing++;
    /* how near a group came in the frames where all the others held (the ink while the paper was there) */
    for (int g = 0; g < groups; g++)
      if (missing == 0 || (missing == 1 && held[g] < need[g]))
        if (held[g] > best[g]) best[g] = held[g];
    if (trace && memcmp(held, last, sizeof held)) {
      printf("frame %.3f", t);
      for (int g = 0; g < groups; g++) printf(" %.4f", size[g] ? (double)held[g] / size[g] : 0.0);
      printf("\n");
      memcpy(last, held, sizeof last);
    }
    if (all) {
      printf("ink %.3f %ld\n", t, frames);
      fired = 1;
      break;
    }
    if (program && child < 0) break; /* the program ended before its page showed */
    wait_tick(&next, every);
  }
  report_cpu(cpu0, wall0, frames);
  if (!fired) printf("timeout %ld\n", frames);
  printf("best");
  for (int g = 0; g < groups; g++) printf(" %.4f", size[g] ? (double)best[g] / size[g] : 0.0);
  printf("\n");
  fflush(stdout);
  if (program) serve_until_end();
  return 0;
}

/* Writes the frame as binary PPM. */
static void write_ppm(const char* out, int w, int h) {
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.part", out);
  FILE* f = fopen(tmp, "wb");
  if (!f) die("cannot write the frame");
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  unsigned char* row = malloc((size_t)w * 3);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      unsigned int p = pixel(x, y);
      row[x * 3] = (p >> rshift) & 255;
      row[x * 3 + 1] = (p >> gshift) & 255;
      row[x * 3 + 2] = (p >> bshift) & 255;
    }
    fwrite(row, 1, (size_t)w * 3, f);
  }
  free(row);
  if (fclose(f) || rename(tmp, out)) die("cannot write the frame");
}

/* Pixels that differ between two frames of the whole screen, every second pixel of every second row. */
static long changed(const unsigned int* a, const unsigned int* b, int w, int h, int stride) {
  long d = 0;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) d += (a[(size_t)y * stride + x] & 0xffffff) != (b[(size_t)y * stride + x] & 0xffffff);
  return d;
}

static int run_still(const char* out, double quiet, double timeout, char** program) {
  int w = DisplayWidth(dpy, DefaultScreen(dpy)), h = DisplayHeight(dpy, DefaultScreen(dpy));
  open_image(w, h);
  Window root = DefaultRootWindow(dpy);
  int stride = img->bytes_per_line / 4;
  size_t bytes = (size_t)img->bytes_per_line * h;
  unsigned int* first = malloc(bytes);
  unsigned int* last = malloc(bytes);
  if (!XShmGetImage(dpy, root, img, 0, 0, AllPlanes)) die("XShmGetImage");
  memcpy(first, img->data, bytes);
  memcpy(last, img->data, bytes);
  if (program) spawn(program);
  double wall0 = now_ms(), cpu0 = cpu_ms(), next = wall0, since = -1;
  long frames = 0;
  int done = 0;
  /* every still view is written and told; a program that stops for a while in the middle of its
   * start shows more than one, and the caller keeps reading until one shows what it waits for */
  while (now_ms() - wall0 < timeout && !(program && child < 0)) {
    wait_tick(&next, 20);
    if (!XShmGetImage(dpy, root, img, 0, 0, AllPlanes)) die("XShmGetImage");
    double t = now_ms();
    frames++;
    /* a blinking text cursor is not a change of the view */
    if (changed((unsigned int*)img->data, last, w, h, stride) > 40) {
      since = t;
      memcpy(last, img->data, bytes);
    } else if (since > 0 && t - since >= quiet && changed(last, first, w, h, stride) > 40) {
      write_ppm(out, w, h);
      printf("still %.3f %ld\n", since, frames);
      done = 1;
      since = -1; /* the next one after a change */
    }
  }
  report_cpu(cpu0, wall0, frames);
  if (!done) {
    write_ppm(out, w, h);
    printf("timeout %ld\n", frames);
  }
  fflush(stdout);
  if (program) serve_until_end();
  return 0;
}

static int run_window(const char* colour) {
  int scr = DefaultScreen(dpy);
  XSetWindowAttributes a;
  a.override_redirect = True;
  a.background_pixel = strcmp(colour, "black") ? WhitePixel(dpy, scr) : BlackPixel(dpy, scr);
  Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, DisplayWidth(dpy, scr), DisplayHeight(dpy, scr), 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(dpy, w);
  XSync(dpy, False);
  for (;;) pause();
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: screen-ink still OUT.ppm QUIET_MS TIMEOUT_MS [-- PROGRAM ARG...]\n"
                    "       screen-ink watch SAMPLES EVERY_MS TIMEOUT_MS [-- PROGRAM ARG...]\n"
                    "       screen-ink run -- PROGRAM ARG...\n"
                    "       screen-ink window white|black\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  dpy = XOpenDisplay(NULL);
  if (!dpy) die("no X display");
  if (!strcmp(argv[1], "window")) return run_window(argv[2]);
  if (!strcmp(argv[1], "run") && !strcmp(argv[2], "--") && argc > 3) {
    /* the same start without reading the screen: what the watching costs the program */
    spawn(argv + 3);
    serve_until_end();
    return 0;
  }
  if (!XShmQueryExtension(dpy)) die("the X server has no shared-memory images");
  if (argc < 5) die("missing arguments");
  char** program = NULL;
  if (argc > 6 && !strcmp(argv[5], "--")) program = argv + 6;
  if (!strcmp(argv[1], "still")) return run_still(argv[2], atof(argv[3]), atof(argv[4]), program);
  if (!strcmp(argv[1], "watch")) return run_watch(argv[2], atof(argv[3]), atof(argv[4]), program);
  die("unknown mode");
  return 2;
}
