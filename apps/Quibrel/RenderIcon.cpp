// Build-time tool: renders the trainer's SVG icon to a PNG of the given size, so the running
// trainer loads its icons without the SVG renderer.
//   RenderIcon INPUT.svg OUTPUT.png SIZE

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: RenderIcon INPUT.svg OUTPUT.png SIZE\n");
    return 2;
  }
  const int size = std::atoi(argv[3]);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (!pixbuf || !gdk_pixbuf_save(pixbuf, argv[2], "png", &error, nullptr)) {
    std::fprintf(stderr, "RenderIcon: %s\n", error ? error->message : "failed");
    return 1;
  }
  g_object_unref(pixbuf);
  return 0;
}
