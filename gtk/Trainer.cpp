#include "gtk/Trainer.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>

#include "app/Application.h"
#include "app/BrowserSettings.h"
#include "app/Commands.h"
#include "app/TeachingWorkers.h"
#include "app/StoreStartup.h"
#include "app/StudySettings.h"
#include "app/Texts.h"
#include "app/WindowLibrary.h"
#include "gtk/LazyBrowser.h"
#include "base/SourceIds.h"
#include "gtk/DisplayBackend.h"
#include "gtk/GtkDesktop.h"
#include "gtk/GtkMainThread.h"
#include "gtk/ModalLoop.h"
#include "gtk/OrvelTray.h"
#include "gtk/SniTray.h"
#include "gtk/TrainerBus.h"
#include "gtk/TrayMenu.h"
#include "gtk/TrainerServices.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::gtk {
namespace {

gboolean OnTrayTimer(gpointer commands) {
  Guarded([&] { static_cast<app::Commands*>(commands)->RefreshTrayIcon(); });
  return G_SOURCE_CONTINUE;
}

// How long the notification area may take to show the icon before the user is told.
constexpr unsigned kTrayGraceSeconds = 3;
constexpr uint32_t kLineWayland = 42;

struct TrayCheck {
  std::function<bool()> shown;
  app::Commands* commands;
};

gboolean OnTrayCheck(gpointer data) {
  auto* check = static_cast<TrayCheck*>(data);
  if (!check->shown()) Guarded([&] { check->commands->NoNotificationArea(); });
  return G_SOURCE_REMOVE;
}

gboolean OnBackupTimer(gpointer backups) {
  Guarded([&] { static_cast<app::AutomaticBackups*>(backups)->Tick(std::time(nullptr)); });
  return G_SOURCE_CONTINUE;
}

// A session ending (or a plain kill) is the user's Exit: the same clean-up, nothing left behind.
gboolean OnTerminate(gpointer commands) {
  Guarded([&] { static_cast<app::Commands*>(commands)->Exit(); });
  return G_SOURCE_CONTINUE;
}

// The localization failure ends the program on the spot, as the only way out of a command that
// can no longer show anything in the user's language.
void EndProgram(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace

int Trainer::Run(const DataFolders& folders) {
  const std::string& folder = folders.program;
  TeachingFlags& flags = *TeachingFlags::Process();
  app::TeachingLocks& locks = app::ProcessTeachingLocks();

  const app::StartSettings settings = app::Application::ReadSettings(folders.config);
  // A store that cannot be mounted is offered a repair before anything else is shown; the
  // language's texts are read here already for that box.
  app::Texts start_texts;
  try {
    start_texts.LoadLanguage(folder + "localization/", settings.language);
  } catch (...) {
  }
  GtkMessageBoxes start_boxes(nullptr);
  auto database = app::OpenKnowledgeDatabase(folders.data, settings.period, start_boxes, start_texts,
                                             std::time(nullptr));
  app::Commands::CopySkin(folders, settings.skin);
  app::Application::ResetErrorLog(folders.log);
  // After the reset, so the record stays for this run.
  NoteDisplayLimits(source::kApplicationMain, kLineWayland);
  // After the log is fresh, so that a failed copy stays on record for this run.
  app::AutomaticBackups backups(folders.data + "knowledge");
  backups.Tick(std::time(nullptr));

  auto main_thread = std::make_shared<GtkMainThread>();
  const std::string icon = folder + "icons/quibrel.png";
  GtkLauncher launcher;
  GtkMainLoopPort loop;
  GtkAboutBox about(icon, launcher);
  app::TeachingWorkers teaching(*database);

  LazyBrowser* pages_ptr = nullptr;
  OwnerSource owner = [&]() -> GtkWindow* { return pages_ptr ? pages_ptr->Window() : nullptr; };
  GtkMessageBoxes boxes(owner);
  GtkFileDialogs dialogs(owner);

  app::Commands* commands_ptr = nullptr;
  // The panel's protocol when a watcher is on the bus, or when there is no X server for an
  // XEmbed tray at all (a watcher may still come); otherwise the XEmbed tray.
  const bool x11 = GDK_IS_X11_DISPLAY(gdk_display_get_default());
  const bool status_notifier = !x11 || SniTray::WatcherPresent();
  SniTray* status_ptr = nullptr;
  auto menu_changed = [&] {
    if (status_ptr) status_ptr->MenuChanged();
  };
  TrayMenu menu([&](int command) {
    commands_ptr->Run(command);
    menu_changed();
  });
  auto left_click = [&] {
    commands_ptr->TrayLeftClick();
    menu_changed();
  };
  auto right_click = [&](unsigned button, unsigned time) {
    menu.Popup(commands_ptr->TrayRightClick(), button, time);
  };
  OrvelTray xembed(icon, left_click, right_click);
  SniTray status(
      folder + "icons", left_click,
      [&] { return app::BuildTrayMenu(commands_ptr->CurrentMenuState(), app::CurrentTexts()); },
      [&](int command) { commands_ptr->Run(command); }, right_click);
  if (status_notifier) status_ptr = &status;
  app::TrayIcon& tray = status_notifier ? static_cast<app::TrayIcon&>(status) : xembed;

  TrainerServices context{*database, boxes,       dialogs, launcher, flags, locks, main_thread,
                         [&] { return commands_ptr->settings().language; }, folder, folders.pages};
  LazyBrowser pages(folder, [&] { return MakePageSession(context); },
                    [] { return MakeViewSettings(); }, launcher, icon);
  pages_ptr = &pages;
  // Read after the log was reset, so a bad value's record stays for this run.
  const app::StudySettings study = app::StudySettings::ReadFile(folders.config + "Quibrel.cini");
  pages.SetQuestionTakesFocus(study.question_takes_focus);

  app::Commands commands(
      app::Desktop{boxes, pages, launcher, about, tray, loop, &EndProgram}, flags,
      app::CommandLocks{locks.teaching, locks.menu, locks.restart}, teaching, app::CurrentTexts(),
      app::CurrentSettings{settings.language, settings.skin});
  commands_ptr = &commands;

  QuestionLink questions(context, pages);
  database->SetWorkerFactory(teaching.Factory(questions.Link()));

  commands.LoadTexts(settings.language);
  if (database->read_only()) commands.NoteReadOnlyStore();
  app::BrowserSettings::SeedDefaults();

  // The main window's start: the window routines, the icon, teaching allowed, the re-add timer.
  app::WindowLibrary::Bind(folder);
  tray.Create(app::Commands::kTip);
  flags.set_teaching_enabled(true);
  // The XEmbed icon is put back every five minutes in case its tray restarted; the other path
  // registers again whenever the watcher returns, and needs no timer.
  const guint timer = status_notifier
      ? 0
      : g_timeout_add_seconds(app::Commands::kTrayRefreshSeconds, &OnTrayTimer, &commands);
  TrayCheck tray_check{[&] { return status_notifier ? status.Registered() : xembed.Embedded(); },
                       &commands};
  const guint check = g_timeout_add_seconds(kTrayGraceSeconds, &OnTrayCheck, &tray_check);
  TrainerBus bus(left_click);

  const guint backup_timer =
      g_timeout_add_seconds(app::AutomaticBackups::kCheckSeconds, &OnBackupTimer, &backups);
  const guint terminate = g_unix_signal_add(SIGTERM, &OnTerminate, &commands);
  const guint hang_up = g_unix_signal_add(SIGHUP, &OnTerminate, &commands);
  const guint interrupt = g_unix_signal_add(SIGINT, &OnTerminate, &commands);

  ModalLoop main_loop;
  main_loop.Run();

  for (guint source : {timer, backup_timer, terminate, hang_up, interrupt})
    if (source) g_source_remove(source);
  // The check fires once; it may be gone already.
  if (GSource* pending = g_main_context_find_source_by_id(nullptr, check)) g_source_destroy(pending);
  // A worker still waiting for the main thread must not wait for ever.
  main_thread->Shutdown();
  if (std::exception_ptr error = TakePendingError()) {
    // The error ended every loop; the top-level handler's box must still be seen.
    ModalLoop::Resume();
    std::rethrow_exception(error);
  }

  database.reset();
  app::Application::CleanUp(folders.pages);
  if (tray.Exists()) tray.Remove();
  app::WindowLibrary::Unbind();
  return 0;
}

}  // namespace quibrel::gtk
