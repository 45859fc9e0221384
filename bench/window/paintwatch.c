// Starts a program and watches a region of the X screen until it shows a painted picture: many
// distinct colours among a grid of sampled pixels. A frame of one colour other than the black root
// window (Xvfb -br) seen before that is a blank frame: a mapped window that has not painted. With
// PAINTWATCH_AFTER=SECONDS it goes on watching that long after the painted picture, and any frame
// of one colour then (the window emptied or gone) is a blank frame too. Prints
// "SECONDS BLANK-FRAMES PID SHOWN", SHOWN being the seconds until anything but the root window was
// seen, and leaves the program running.
//   paintwatch X Y W H COMMAND [ARGS...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kGridX = 32, kGridY = 20, kPaintedColours = 24 };

static double seconds_since(const struct timespec* t0) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)(t.tv_sec - t0->tv_sec) + (double)(t.tv_nsec - t0->tv_nsec) / 1e9;
}

static int cmp_ulong(const void* a, const void* b) {
  unsigned long x = *(const unsigned long*)a, y = *(const unsigned long*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: paintwatch X Y W H COMMAND [ARGS...]\n");
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
  Display* dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "paintwatch: no display\n");
    return 1;
  }
  struct timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid == 0) {
    // Its own session, so that its helper processes can be found and ended with it; its output
    // must not hold the pipe that reads ours.
    setsid();
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  int blank = 0;
  double shown = -1, painted = -1;
  const char* after_text = getenv("PAINTWATCH_AFTER");
  const double after = after_text != NULL ? atof(after_text) : 0;
  unsigned long samples[kGridX * kGridY];
  while (seconds_since(&t0) < 60) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (img != NULL) {
      int n = 0;
      for (int gy = 0; gy < kGridY; ++gy) {
        for (int gx = 0; gx < kGridX; ++gx) {
          samples[n++] = XGetPixel(img, (gx * w) / kGridX + w / (2 * kGridX), (gy * h) / kGridY + h / (2 * kGridY));
        }
      }
      XDestroyImage(img);
      qsort(samples, (size_t)n, sizeof samples[0], cmp_ulong);
      int distinct = 1;
      for (int i = 1; i < n; ++i) distinct += samples[i] != samples[i - 1];
      if (shown < 0 && (distinct > 1 || (samples[0] & 0xffffff) != 0)) shown = seconds_since(&t0);
      if (painted < 0 && distinct >= kPaintedColours) painted = seconds_since(&t0);
      if (painted >= 0) {
        if (distinct == 1) ++blank;
        if (seconds_since(&t0) >= painted + after) {
          printf("%.3f %d %d %.3f\n", painted, blank, (int)pid, shown);
          fflush(stdout);
          return 0;
        }
      } else if (distinct == 1 && (samples[0] & 0xffffff) != 0) {
        ++blank;
      }
    }
    usleep(5000);
  }
  kill(-pid, SIGTERM);
  fprintf(stderr, "paintwatch: nothing painted within 60 s\n");
  return 1;
}
