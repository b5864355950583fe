#pragma once
// The viewer's pictures, drawn in code so the program needs no image files beside it.

#include <gtk/gtk.h>

namespace quibrel::viewer {

// The program's badge (a white question mark on a blue rounded square), `size` pixels square.
// The caller owns the returned pixbuf.
GdkPixbuf* NewBadgePixbuf(int size);
// An image widget showing the badge.
GtkWidget* NewBadgeImage(int size);

}  // namespace quibrel::viewer
