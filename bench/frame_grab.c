/* The screenshot series of gtk_first_frames.py: on $DISPLAY, every INTERVAL ms from its start,
 * the whole screen is read and reduced to one line per frame,
 *
 *     <ms since start> <main|splash|none> <mean brightness 0..1> <near-white share 0..1>
 *
 * measured inside the mapped top-level window titled MAIN, else the one titled SPLASH, else the
 * whole screen. It ends AFTER ms after home first shows in MAIN (a frame brighter on average than
 * the dark page's bare background and not mostly white: the page has drawn its content), or at
 * LIMIT ms. With a FOLDER,
 * each frame is also written there as frame-NNNN.ppm. One connection and no process per frame,
 * so that the frames keep their pace on a busy machine.
 *
 *     bench_frame_grab INTERVAL AFTER LIMIT MAIN SPLASH [FOLDER]
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The mapped top-level window titled `title`, with its box on the screen; 0 when there is none. */
static int find_window(Display *d, Window root, const char *title, int box[4]) {
  Window r, parent, *children = NULL;
  unsigned int n = 0;
  int found = 0;
  if (!XQueryTree(d, root, &r, &parent, &children, &n))
    return 0;
  for (unsigned int i = 0; i < n && !found; i++) {
    char *name = NULL;
    XWindowAttributes a;
    if (XFetchName(d, children[i], &name) && name) {
      if (strcmp(name, title) == 0 && XGetWindowAttributes(d, children[i], &a) &&
          a.map_state == IsViewable) {
        box[0] = a.x;
        box[1] = a.y;
        box[2] = a.width;
        box[3] = a.height;
        found = 1;
      }
      XFree(name);
    }
  }
  if (children)
    XFree(children);
  return found;
}

static void write_ppm(const char *folder, int number, XImage *image) {
  char path[4096];
  snprintf(path, sizeof path, "%s/frame-%04d.ppm", folder, number);
  FILE *out = fopen(path, "wb");
  if (!out)
    return;
  fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; y++) {
    for (int x = 0; x < image->width; x++) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned char rgb[3] = {(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff};
      fwrite(rgb, 1, 3, out);
    }
  }
  fclose(out);
}

int main(int argc, char **argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s INTERVAL AFTER LIMIT MAIN SPLASH [FOLDER]\n", argv[0]);
    return 2;
  }
  double interval = atof(argv[1]), after = atof(argv[2]), limit = atof(argv[3]);
  const char *main_title = argv[4], *splash_title = argv[5], *folder = argc > 6 ? argv[6] : NULL;
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  double began = now_ms(), tick = began, home_seen = -1;
  for (int number = 1;; number++) {
    double t = now_ms() - began;
    if (t > limit || (home_seen >= 0 && t - home_seen > after))
      break;
    int box[4] = {0, 0, sw, sh};
    const char *which = "none";
    if (find_window(d, root, main_title, box)) {
      which = "main";
    } else if (find_window(d, root, splash_title, box)) {
      which = "splash";
    }
    XImage *image = XGetImage(d, root, 0, 0, sw, sh, AllPlanes, ZPixmap);
    double sum = 0;
    long count = 0, white = 0;
    if (image) {
      int x0 = box[0] < 0 ? 0 : box[0], y0 = box[1] < 0 ? 0 : box[1];
      int x1 = box[0] + box[2] > sw ? sw : box[0] + box[2],
          y1 = box[1] + box[3] > sh ? sh : box[1] + box[3];
      for (int y = y0; y < y1; y += 2) {
        for (int x = x0; x < x1; x += 2) {
          unsigned long p = XGetPixel(image, x, y);
          int s = (int)((p >> 16) & 0xff) + (int)((p >> 8) & 0xff) + (int)(p & 0xff);
          sum += s;
          white += s >= 3 * 230; /* 0.9 of full brightness in each channel on average */
          count++;
        }
      }
      if (folder)
        write_ppm(folder, number, image);
      XDestroyImage(image);
    }
    double mean = count ? sum / (count * 765.0) : 0.0, share = count ? (double)white / count : 0.0;
    /* The page's background (10, 10, 10) is 0.04; home with its cards and texts is about 0.09. */
    if (home_seen < 0 && strcmp(which, "main") == 0 && mean > 0.06 && share < 0.5)
      home_seen = t;
    printf("%.0f %s %.3f %.3f\n", t, which, mean, share);
    fflush(stdout);
    tick += interval;
    double wait = tick - now_ms();
    if (wait > 0) {
      struct timespec pause = {(time_t)(wait / 1e3),
                               (long)((wait - (time_t)(wait / 1e3) * 1e3) * 1e6)};
      nanosleep(&pause, NULL);
    }
  }
  XCloseDisplay(d);
  return 0;
}
