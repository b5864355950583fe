#pragma once
// The desktop's small services on GTK: the open and save dialogs for knowledge-tree files, the
// About box and the main loop, with the message boxes and the launcher. Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/Ports.h"
#include "gtk/GtkLauncher.h"
#include "gtk/GtkMessageBoxes.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace quibrel::gtk {

class GtkFileDialogs : public app::FileDialogs {
 public:
  // `texts` (the trainer's language, changed in place) outlives the dialogs.
  GtkFileDialogs(const app::Texts& texts, OwnerSource owner) : texts_(texts), owner_(std::move(owner)) {}
  // For dialogs made before their owner window: they have no owner until this is called.
  void SetOwner(OwnerSource owner) { owner_ = std::move(owner); }
  std::optional<std::string> OpenTreeFile(const std::string& start_folder) override;
  // The tree's name is the dialog's title and, with ".knw", the suggested file name.
  std::optional<std::string> SaveTreeFile(const std::string& suggested_name,
                                          const std::string& start_folder) override;
  // A small modal window with a bar and Cancel, shown once the task has run half a second.
  std::optional<std::string> ChooseFolder(const std::string& start_folder) override;
  bool FileProgress(double share) override;
  void FileProgressDone() override;

  // Appends `extension` to a chosen name that has none.
  static std::string WithDefaultExtension(const std::string& path, const char* extension = ".knw");

 private:
  struct Progress {
    std::chrono::steady_clock::time_point start;
    GtkWidget* window = nullptr;
    GtkWidget* bar = nullptr;
    bool cancelled = false;
  };
  const app::Texts& texts_;
  OwnerSource owner_;
  std::unique_ptr<Progress> progress_;
};

// The About box: picture, notice, OK, and a button for each of the support mail address and
// the maker's web site that the settings file sets.
class GtkAboutBox : public app::AboutBox {
 public:
  // The addresses come from "Quibrel.cini" in `config_folder`, read each time the box opens.
  GtkAboutBox(const app::Texts& texts, std::string config_folder, std::string picture_path,
              app::Launcher& launcher)
      : texts_(texts), config_folder_(std::move(config_folder)), picture_path_(std::move(picture_path)),
        launcher_(launcher) {}
  void RunModal() override;
  void Close() override;

 private:
  const app::Texts& texts_;
  std::string config_folder_;
  std::string picture_path_;
  app::Launcher& launcher_;
  GtkWidget* dialog_ = nullptr;
};

class GtkMainLoopPort : public app::MainLoop {
 public:
  void Quit() override;
};

}  // namespace quibrel::gtk
