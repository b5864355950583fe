#include "gtk/Trainer.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "app/Application.h"
#include "app/BrowserSettings.h"
#include "app/Commands.h"
#include "app/DatabaseTeaching.h"
#include "app/Texts.h"
#include "app/WindowRoutines.h"
#include "gtk/LazyBrowser.h"
#include "gtk/GtkDesktop.h"
#include "gtk/GtkMainThread.h"
#include "gtk/ModalLoop.h"
#include "gtk/OrvelTray.h"
#include "gtk/TrayMenu.h"
#include "gtk/TrainerParts.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::gtk {
namespace {

gboolean OnTrayTimer(gpointer commands) {
  Guarded([&] { static_cast<app::Commands*>(commands)->RefreshTrayIcon(); });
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

int Trainer::Run(const std::string& folder) {
  TeachingFlags& flags = *TeachingFlags::Process();
  app::TeachingLocks& locks = app::ProcessTeachingLocks();

  const app::StartSettings settings = app::Application::ReadSettings(folder);
  auto database = std::make_unique<DBTeacher>(settings.period, folder);
  app::Commands::CopySkin(folder, settings.skin);
  app::Application::ResetErrorLog(folder);

  auto main_thread = std::make_shared<GtkMainThread>();
  const std::string icon = folder + "icons/quibrel.png";
  GtkLauncher launcher;
  GtkMainLoopPort loop;
  GtkAboutBox about(icon, launcher);
  app::DatabaseTeaching teaching(*database);

  LazyBrowser* pages_ptr = nullptr;
  OwnerSource owner = [&]() -> GtkWindow* { return pages_ptr ? pages_ptr->Window() : nullptr; };
  GtkMessageBoxes boxes(owner);
  GtkFileDialogs dialogs(owner);

  app::Commands* commands_ptr = nullptr;
  TrayMenu menu([&](int command) { commands_ptr->Run(command); });
  OrvelTray tray(
      icon, [&] { commands_ptr->TrayLeftClick(); },
      [&](unsigned button, unsigned time) { menu.Popup(commands_ptr->TrayRightClick(), button, time); });

  TrainerContext context{*database, boxes,       dialogs, launcher, flags, locks, main_thread,
                         [&] { return commands_ptr->settings().language; }, folder};
  LazyBrowser pages(folder, [&] { return MakePageSession(context); },
                    [] { return MakeViewSettings(); }, launcher, icon);
  pages_ptr = &pages;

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
  app::WindowRoutines::Bind(folder);
  tray.Create(app::Commands::kTip);
  flags.set_teaching_enabled(true);
  const guint timer = g_timeout_add_seconds(app::Commands::kTrayRefreshSeconds, &OnTrayTimer, &commands);

  const guint terminate = g_unix_signal_add(SIGTERM, &OnTerminate, &commands);
  const guint hang_up = g_unix_signal_add(SIGHUP, &OnTerminate, &commands);
  const guint interrupt = g_unix_signal_add(SIGINT, &OnTerminate, &commands);

  ModalLoop main_loop;
  main_loop.Run();

  for (guint source : {timer, terminate, hang_up, interrupt}) g_source_remove(source);
  // A worker still waiting for the main thread must not wait for ever.
  main_thread->Shutdown();
  if (std::exception_ptr error = TakePendingError()) std::rethrow_exception(error);

  database.reset();
  app::Application::CleanUp(folder);
  if (tray.Exists()) tray.Remove();
  app::WindowRoutines::Unbind();
  return 0;
}

}  // namespace quibrel::gtk
