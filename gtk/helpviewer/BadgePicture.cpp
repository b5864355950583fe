/*
 * Draws the viewer's badge with cairo into an ARGB image surface and copies the result into a new
 * pixbuf. NewBadgeImage wraps that pixbuf in an image widget and drops its own reference to it.
 */
#include "gtk/helpviewer/BadgePicture.h"

#include "gtk/GlibHandles.h"

#include <cmath>

namespace quibrel::viewer {

GdkPixbuf* NewBadgePixbuf(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  // The corner radius is a fifth of the side: for size 64, r = 12.8, so each arc is centred 12.8
  // pixels in from two edges.
  const double r = s * 0.2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, s);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.35, 0.47, 0.85);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.13, 0.2, 0.5);
  cairo_set_source(cr, fill);
  // Preserving the path lets the same rounded square be stroked below. The pattern can be
  // destroyed once it is set, because the context holds its own reference.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(fill);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
  // The border scales with the badge but never drops below one pixel: 64 gives 2.67, and 16 gives
  // 1.
  cairo_set_line_width(cr, std::max(1.0, s / 24));
  cairo_stroke(cr);

  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, s * 0.72);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, "?", &ext);
  // Subtracting the bearings centres the glyph's inked box, not its advance box, in the square.
  cairo_move_to(cr, (s - ext.width) / 2 - ext.x_bearing, (s - ext.height) / 2 - ext.y_bearing);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_show_text(cr, "?");
  cairo_destroy(cr);

  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

GtkWidget* NewBadgeImage(int size) {
  return gtk_image_new_from_pixbuf(gtk::ObjectPtr<GdkPixbuf>(NewBadgePixbuf(size)).get());
}

}  // namespace quibrel::viewer
