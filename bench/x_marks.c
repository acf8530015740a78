// Prints, for every top-level window of the display, when it was created, mapped and first drawn:
//   create|map|frame <seconds since the epoch> <window id>
// A window's first few drawings are reported.
// The bench reads these to split a launch into what the user sees. Override-redirect windows
// (menus, tooltips) are left out: they are never what the user waits for.
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <time.h>

enum { kFramesReported = 4, kWindowsKept = 256 };

// Drawings reported so far, per window, in a small ring of recent windows.
static struct {
  Window window;
  int frames;
} seen[kWindowsKept];
static int next_slot = 0;

static int* frames_of(Window window) {
  for (int i = 0; i < kWindowsKept; ++i) {
    if (seen[i].window == window) return &seen[i].frames;
  }
  seen[next_slot].window = window;
  seen[next_slot].frames = 0;
  int* frames = &seen[next_slot].frames;
  next_slot = (next_slot + 1) % kWindowsKept;
  return frames;
}

static int ignore_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;  // a window that vanished between the event and our request
  return 0;
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) return 1;
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) return 1;
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  printf("ready %.6f 0\n", now());
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    const double t = now();
    if (event.type == CreateNotify) {
      if (event.xcreatewindow.override_redirect || event.xcreatewindow.parent != root) continue;
      // Window ids come back with the next client that takes the ended one's place.
      *frames_of(event.xcreatewindow.window) = 0;
      XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
      printf("create %.6f %lu\n", t, event.xcreatewindow.window);
    } else if (event.type == MapNotify) {
      if (event.xmap.override_redirect) continue;
      printf("map %.6f %lu\n", t, event.xmap.window);
    } else if (event.type == damage_event + XDamageNotify) {
      XDamageNotifyEvent* damage = (XDamageNotifyEvent*)&event;
      int* frames = frames_of(damage->drawable);
      if (*frames >= kFramesReported) continue;  // left unsubtracted: no more reports
      ++*frames;
      // Cleared, so that the next drawing is reported too.
      XDamageSubtract(display, damage->damage, None, None);
      printf("frame %.6f %lu\n", t, damage->drawable);
    } else {
      continue;
    }
    fflush(stdout);
  }
}
