#pragma once
// Which of GTK's display backends our windows use, shared by every program that opens one.
//
// Under a Wayland session that also offers an X server (XWayland), the windows run on the X11
// backend: Wayland gives a client no way to keep a window above the others, to place it, or to
// start a move from inside the page, and the trainer's question window needs all three. With no X
// server the windows run on Wayland and one log record names what is missing there; a compositor
// with the layer shell (wlroots-based ones, Plasma) still keeps the question above the others.
//
// Header-only, so the help viewer, which does not link the desktop layer, shares it.

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <string>

#include "base/ErrorLog.h"

namespace quibrel::gtk {

// Call before gtk_init.
inline void ChooseDisplayBackend() {
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  const char* x11 = g_getenv("DISPLAY");
  if (wayland && *wayland && x11 && *x11) gdk_set_allowed_backends("x11");
}

// Call after gtk_init; `source` names the program in the record. `layer_shell`: the compositor
// offers the layer shell, which keeps the question window above the others in its place.
inline void NoteDisplayLimits(const char* source, uint32_t line, bool layer_shell = false) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  try {
    LogError(source, ErrorLogPath(), line,
             layer_shell ? "Running on Wayland without an X server: windows cannot be moved from the "
                           "page, and only a StatusNotifierItem panel can show the tray icon"
                         : "Running on Wayland without an X server, on a compositor without the layer "
                           "shell: the question window cannot be kept above other windows, windows "
                           "cannot be placed or moved from the page, and only a StatusNotifierItem "
                           "panel can show the tray icon");
  } catch (...) {
  }
#else
  (void)source;
  (void)line;
  (void)layer_shell;
#endif
}

}  // namespace quibrel::gtk
