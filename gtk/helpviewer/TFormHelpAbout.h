#pragma once
// The help viewer's About box: product name, version, notices and the web-site link.

#include <gtk/gtk.h>

namespace quibrel::viewer {

class TFormHelpAbout {
 public:
  // Shows the box modally over `parent` and destroys it when OK or the close button is used.
  static void Run(GtkWindow* parent);
};

}  // namespace quibrel::viewer
