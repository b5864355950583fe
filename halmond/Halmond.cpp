// Halmond.so: window routines the trainer calls while it builds a page.
//
//   _UploadInterface(const char* matrix_path)  reads the page's "matrix.neo" (MatrixFile.h)
//   _CutWindowBorders(GtkWindow* window)       takes the window's frame away and shapes it as the
//                                              last file read says; null does nothing
//   _OpenCalendar, _OpenIntervalTime           kept for callers that look them up; do nothing
//
// Each takes one pointer-sized argument and returns nothing. Main thread only.

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "halmond/MatrixFile.h"

namespace {

quibrel::halmond::MatrixFile current;

// The window's outline with rounded corners, as the union of one rectangle per row of the corners.
cairo_region_t* RoundedRegion(int width, int height, int radius) {
  cairo_region_t* region = cairo_region_create();
  radius = std::min(radius, std::min(width, height) / 2);
  for (int y = 0; y < height; ++y) {
    int inset = 0;
    const int from_edge = y < radius ? radius - y : (y >= height - radius ? y - (height - radius) + 1 : 0);
    if (from_edge > 0) {
      const double dy = from_edge - 0.5;
      inset = radius - static_cast<int>(std::lround(std::sqrt(std::max(0.0, radius * radius - dy * dy))));
    }
    cairo_rectangle_int_t row = {inset, y, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &row);
  }
  return region;
}

void Shape(GtkWidget* window, GdkRectangle* allocation, gpointer) {
  const int radius = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), "halmond-corner"));
  if (radius <= 0) {
    gtk_widget_shape_combine_region(window, nullptr);
    return;
  }
  cairo_region_t* region = RoundedRegion(allocation->width, allocation->height, radius);
  gtk_widget_shape_combine_region(window, region);
  cairo_region_destroy(region);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void _UploadInterface(const char* matrix_path) {
  current = matrix_path ? quibrel::halmond::MatrixFile::Read(matrix_path) : quibrel::halmond::MatrixFile{};
}

__attribute__((visibility("default"))) void _CutWindowBorders(GtkWindow* window) {
  if (!window || !GTK_IS_WINDOW(window)) return;
  gtk_window_set_decorated(window, !current.borderless);
  gtk_widget_set_opacity(GTK_WIDGET(window), current.opacity / 100.0);
  g_object_set_data(G_OBJECT(window), "halmond-corner", GINT_TO_POINTER(current.corner));
  if (!g_object_get_data(G_OBJECT(window), "halmond-shaped")) {
    g_object_set_data(G_OBJECT(window), "halmond-shaped", GINT_TO_POINTER(1));
    g_signal_connect(window, "size-allocate", G_CALLBACK(&Shape), nullptr);
  }
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(window), &allocation);
  if (allocation.width > 1 && allocation.height > 1) Shape(GTK_WIDGET(window), &allocation, nullptr);
}

__attribute__((visibility("default"))) void _OpenCalendar(void*) {}

__attribute__((visibility("default"))) void _OpenIntervalTime(void*) {}

}  // extern "C"
