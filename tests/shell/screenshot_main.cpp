// screenshot OUT.png [X Y W H]
//
// Saves the X screen of $DISPLAY (or the given rectangle of it) as a PNG and
// prints how many distinct colours it holds.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <set>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: screenshot OUT.png [X Y W H]\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "screenshot: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int x = 0, y = 0, w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  if (argc == 6) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    w = std::atoi(argv[4]);
    h = std::atoi(argv[5]);
  }
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, w, h);
  if (shot == nullptr || !gdk_pixbuf_save(shot, argv[1], "png", nullptr, nullptr)) {
    std::fprintf(stderr, "screenshot: cannot take or save the picture\n");
    return 1;
  }
  std::set<unsigned> colours;
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row) {
    for (int col = 0; col < gdk_pixbuf_get_width(shot); ++col) {
      const guchar* p = pixels + row * stride + col * channels;
      colours.insert(unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]);
    }
  }
  std::printf("%zu\n", colours.size());
  g_object_unref(shot);
  return 0;
}
