// Quibrel: the self-study trainer in the notification area. Takes no arguments.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "app/AppRoot.h"
#include "app/Application.h"
#include "app/CrashHandler.h"
#include "app/SingleInstance.h"
#include "app/Texts.h"
#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "base/XdgEnvironment.h"
#include "gtk/DisplayBackend.h"
#include "gtk/GtkDesktop.h"
#include "gtk/Trainer.h"
#include "gtk/TrainerBus.h"

namespace {
// A second start waits this long for a first one that is still starting.
constexpr int kSecondStartPatienceMs = 5000;
constexpr uint32_t kLineNoInstanceLock = 43;
}  // namespace

int main(int argc, char** argv) {
  quibrel::IgnoreRelativeXdgVariables();
  quibrel::SetProgramFolder(quibrel::ExecutableFolder());
  // A second start asks the running trainer to show its Knowledge Manager, then ends; the lock
  // is held until the process ends. A lock that cannot be made at all is no second start: the
  // trainer starts without it and says why once its log is ready.
  static quibrel::app::SingleInstance instance;
  if (instance.HeldElsewhere()) {
    quibrel::gtk::AskRunningTrainer(kSecondStartPatienceMs);
    return 0;
  }

  // The tray process never draws with OpenGL; probing for it would map the whole GL driver
  // stack (tens of megabytes) for nothing. Only for our own start-up: children inherit nothing.
  const bool probe_gl = g_getenv("GDK_GL") != nullptr;
  if (!probe_gl) g_setenv("GDK_GL", "disable", TRUE);
  quibrel::gtk::ChooseDisplayBackend();
  gtk_init(&argc, &argv);
  if (!probe_gl) g_unsetenv("GDK_GL");
  g_set_application_name("Quibrel");
  gtk_window_set_default_icon_name("quibrel");

  std::optional<quibrel::DataFolders> folders;
  {
    // No language is loaded yet: a box about the folders has the English button words.
    const quibrel::app::Texts english;
    quibrel::gtk::GtkMessageBoxes boxes(english, nullptr);
    folders = quibrel::app::Application::PrepareFolders(quibrel::ExecutableFolder(), boxes);
  }
  if (!folders) return 1;
  quibrel::SetDataFolders(*folders);
  // Never destroyed: the process ends with _exit() below while a teaching worker may still read
  // the flags or hold a lock.
  quibrel::app::AppRoot& root = *new quibrel::app::AppRoot(*folders);
  quibrel::gtk::GtkMessageBoxes boxes(root.texts(), nullptr);
  if (!instance.Acquired())
    quibrel::LogErrorNoThrow(quibrel::source::kApplicationMain, quibrel::ErrorLogPath(),
                             kLineNoInstanceLock, instance.Problem());
  quibrel::gtk::GtkLauncher launcher;
  const int code = quibrel::app::RunGuarded([&root] { return quibrel::gtk::Trainer::Run(root); }, root,
                                            boxes, launcher, [&root] { root.RetireTeaching(); });
  // A teaching worker may still run; ending the process ends it without unwinding under it.
  std::fflush(nullptr);
  _exit(code);
}
