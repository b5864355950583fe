#pragma once
// Modal message boxes kept above every window, with their buttons in the trainer's language.
// Main thread only.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/Ports.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkDialog GtkDialog;
typedef struct _GtkWidget GtkWidget;

namespace quibrel::app {
class Texts;
}

namespace quibrel::gtk {

// The window that owns modal boxes and dialogs right now (the open browser window), or null.
using OwnerSource = std::function<GtkWindow*()>;

class GtkMessageBoxes : public app::MessageBoxes {
 public:
  // `texts` (the trainer's language, changed in place) outlives the boxes.
  GtkMessageBoxes(const app::Texts& texts, OwnerSource owner) : texts_(texts), owner_(std::move(owner)) {}
  // For boxes made before their owner window: they have no owner until this is called.
  void SetOwner(OwnerSource owner) { owner_ = std::move(owner); }
  app::BoxAnswer Show(const std::string& caption, const std::string& text, app::BoxButtons buttons,
                      app::BoxIcon icon) override;
  app::BoxAnswer ShowWithOptions(const std::string& caption, const std::string& text, app::BoxButtons buttons,
                                 app::BoxIcon icon, std::vector<app::BoxOption>& options,
                                 const app::BoxRefresh& refresh) override;
  // Closes the open boxes with this caption as if the user had pressed Escape: for a box whose
  // reason has passed while it was open.
  void Dismiss(const std::string& caption);

 private:
  // Runs `box` as the innermost open box; returns the response id.
  int Run(const std::string& caption, GtkWidget* box);

  const app::Texts& texts_;
  OwnerSource owner_;
  // The boxes being shown, innermost last.
  std::vector<std::pair<std::string, GtkDialog*>> open_;
};

// Runs a dialog in a modal loop of our own, so the program's end (or an error in another
// handler) also ends it. Returns the response id.
int RunDialog(GtkDialog* dialog);

// A button or label text in the trainer's language; the English word until a language is loaded.
std::string BoxLabel(const app::Texts& texts, const char* key, const char* english);

}  // namespace quibrel::gtk
