// PagrinBrowser: shows one topic of a help file, with back, next, contents and print.
//
//   PagrinBrowser <help file> <base folder>|NULL <topic> <height> <width>
//
// The five tokens may come as one argument or as five (see help/HelpCommandLine.h). With fewer
// the program ends at once with exit code 0.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "gtk/helpviewer/ViewerLinks.h"
#include "gtk/helpviewer/TFormHelpBig.h"
#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "base/XdgEnvironment.h"
#include "gtk/DisplayBackend.h"
#include "help/BaseHtmlHelp.h"
#include "help/HelpCommandLine.h"

namespace {

// The temporary page goes next to the help file so that the file's relative addresses work. When
// that folder cannot be written, or belongs to an installation, the page goes to a folder of this
// process under the user's runtime folder; the page then points back at the help folder.
bool CanWritePage(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string PrivatePageFolder() {
  const std::string folder =
      std::string(g_get_user_runtime_dir()) + "/quibrel-help-" + std::to_string(::getpid()) + "/";
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const std::string temp = std::string(g_get_tmp_dir()) + "/quibrel-help-" + std::to_string(::getpid()) + "/";
    if (::mkdir(temp.c_str(), 0700) != 0) return {};
    return temp;
  }
  return folder;
}

// The viewer logs where the trainer does: the program folder when that is self-contained, else the
// user's log folder (stderr when even that cannot be written, rather than a bare code in place of
// every message).
quibrel::DataFolders ViewerFolders(const std::string& viewer_folder) {
  quibrel::DataFolders folders = quibrel::ResolveDataFolders(viewer_folder);
  quibrel::PrepareLogFolder(folders);
  return folders;
}

constexpr uint32_t kLineWayland = 42;

}  // namespace

int main(int argc, char** argv) {
  using namespace quibrel;
  IgnoreRelativeXdgVariables();
  const std::string text = help::JoinArguments(argc, argv);
  if (text.empty()) return 0;

  const std::string viewer_folder = ExecutableFolder();
  SetDataFolders(ViewerFolders(viewer_folder));
  const auto request = help::ParseHelpCommandLine(text, viewer_folder);
  if (!request) return 0;

  g_set_prgname("PagrinBrowser");
  gtk::ChooseDisplayBackend();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "PagrinBrowser: cannot open the display\n");
    return 1;
  }
  gtk::NoteDisplayLimits(source::kHelpViewer, kLineWayland);
  g_set_application_name("PagrinBrowser");

  viewer::TFormHelpBig form;
  try {
    auto help = std::make_unique<help::BaseHtmlHelp>(request->file_name, request->folder);
    // An installed viewer never writes into its program folder, even when it could (root).
    if (Folders().per_user || !CanWritePage(help->TempPagePath())) {
      const std::string folder = PrivatePageFolder();
      if (!folder.empty()) {
        help->RedirectTempPage(folder);
        form.SetPrivateFolder(folder);
      }
    }
    form.SetHelp(std::move(help));
  } catch (const std::exception& e) {
    // The window still opens, empty, so the user sees which file is wrong.
    viewer::ShowErrorBox(nullptr, e.what());
  }
  // Ended by the session (log-out, kill): close the window as Exit does, so the temporary page is
  // deleted.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, +[](gpointer window) -> gboolean {
      gtk_widget_destroy(GTK_WIDGET(window));
      return G_SOURCE_REMOVE;
    }, form.Window());
  }
  form.Start(request->topic, request->height, request->width);
  gtk_main();
  return 0;
}
