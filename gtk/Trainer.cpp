#include "gtk/Trainer.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include "app/AppRoot.h"
#include "app/Application.h"
#include "app/BrowserSettings.h"
#include "app/Commands.h"
#include "app/QuietTimes.h"
#include "app/TeachingWorkers.h"
#include "app/TrainerSync.h"
#include "app/StoreStartup.h"
#include "app/StudyProgress.h"
#include "app/StudySettings.h"
#include "app/Texts.h"
#include "app/WindowLibrary.h"
#include "gtk/LazyBrowser.h"
#include "base/SourceIds.h"
#include "gtk/BrowserWindow.h"
#include "gtk/DisplayBackend.h"
#include "gtk/GtkDesktop.h"
#include "gtk/GtkMainThread.h"
#include "gtk/GtkProgressWindow.h"
#include "gtk/GtkSyncWakeups.h"
#include "gtk/GlibHandles.h"
#include "gtk/ModalLoop.h"
#include "gtk/NotificationArea.h"
#include "gtk/OrvelTray.h"
#include "gtk/QuietWatch.h"
#include "gtk/TrainerBus.h"
#include "gtk/TrayMenu.h"
#include "gtk/TrainerServices.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::gtk {
namespace {

// The XEmbed icon is put back every five minutes in case its tray restarted; a
// StatusNotifierItem registers again whenever its watcher returns, and needs no timer.
struct TrayRefresh {
  NotificationArea* area;
  app::Commands* commands;
};

gboolean OnTrayTimer(gpointer data) {
  auto* refresh = static_cast<TrayRefresh*>(data);
  if (refresh->area->OnXEmbed()) Guarded([&] { refresh->commands->RefreshTrayIcon(); });
  return G_SOURCE_CONTINUE;
}

constexpr uint32_t kLineWayland = 42;

// Often enough for a tip that counts minutes.
constexpr unsigned kTipSeconds = 10;

gboolean OnTipTimer(gpointer update);

// The tray's tip, shown again whenever the studying may have changed. Its timer runs only while
// a tree is studied: an idle trainer has no time running down to show, and should not wake.
struct TipUpdate {
  std::function<void()> show;
  std::function<bool()> studying;
  SourceHandle timer;

  void Refresh() {
    show();
    const bool running = studying();
    if (running && !timer.active()) timer = SourceHandle::TimeoutSeconds(kTipSeconds, &OnTipTimer, this);
    if (!running) timer.reset();
  }
};

gboolean OnTipTimer(gpointer data) {
  auto* update = static_cast<TipUpdate*>(data);
  Guarded([&] { update->show(); });
  if (update->studying()) return G_SOURCE_CONTINUE;
  update->timer.reset();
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

// The tray icon the commands put up and take down. It is made once the commands exist, since
// its clicks and menu go to them, and before the icon is first put up.
class LateTray : public app::TrayIcon {
 public:
  void Use(std::unique_ptr<NotificationArea> area) { area_ = std::move(area); }
  NotificationArea& area() { return *area_; }
  void Create(const std::string& tip) override { area_->Create(tip); }
  void Remove() override { area_->Remove(); }
  bool Exists() const override { return area_ && area_->Exists(); }
  void ShowTip(const std::string& tip) override {
    if (area_) area_->ShowTip(tip);
  }

 private:
  std::unique_ptr<NotificationArea> area_;
};

// Before anything else is shown: the language's texts, the store (a store that cannot be mounted
// is offered a repair first), the skin and a fresh error log. Null when the store stays shut; the
// user was told why and what to do.
std::unique_ptr<DBTeacher> OpenStore(const DataFolders& folders, const app::StartSettings& settings,
                                     const std::shared_ptr<TeachingFlags>& shared_flags,
                                     app::Texts& texts) {
  // The language's texts are read here already for the repair box, into the process-wide table
  // that its buttons read too, so the box asks in one language only.
  try {
    texts.LoadLanguage(folders.program + "localization/", settings.language);
  } catch (...) {
  }
  app::FollowLanguageInToolkit(settings.language);
  GtkMessageBoxes start_boxes(texts, nullptr);
  auto database = app::OpenKnowledgeDatabase(folders.data, settings.period, shared_flags, start_boxes,
                                             texts, std::time(nullptr));
  if (!database) return nullptr;
  app::Commands::CopySkin(folders, settings.skin);
  app::Application::ResetErrorLog(folders.log);
  app::Commands::NoteUnknownSkin(settings.skin);
  // After the reset, so the record stays for this run.
  NoteDisplayLimits(source::kApplicationMain, kLineWayland, BrowserWindow::LayerShellAvailable());
  return database;
}

struct StoreClosedAtEnd {
  app::AppRoot& root;
  ~StoreClosedAtEnd() { root.SetStore(nullptr); }
};

// The sources that run while the trainer is live, each pointing at objects of Run's that outlive
// it: the tray's refresh, the backups' check, and the signals that end the program.
struct LiveSources {
  SourceHandle tray_timer;
  SourceHandle backup_timer;
  SourceHandle end_signals[3];

  LiveSources(TrayRefresh& tray_refresh, app::AutomaticBackups& backups, app::Commands& commands)
      : tray_timer(SourceHandle::TimeoutSeconds(app::Commands::kTrayRefreshSeconds, &OnTrayTimer,
                                                &tray_refresh)),
        backup_timer(SourceHandle::TimeoutSeconds(app::AutomaticBackups::kCheckSeconds,
                                                  &OnBackupTimer, &backups)),
        end_signals{SourceHandle::Adopt(g_unix_signal_source_new(SIGTERM), &OnTerminate, &commands),
                    SourceHandle::Adopt(g_unix_signal_source_new(SIGHUP), &OnTerminate, &commands),
                    SourceHandle::Adopt(g_unix_signal_source_new(SIGINT), &OnTerminate, &commands)} {}
};

}  // namespace

int Trainer::Run(app::AppRoot& root) {
  const DataFolders& folders = root.folders();
  const std::string& folder = folders.program;
  const std::shared_ptr<TeachingFlags>& shared_flags = root.shared_flags();
  TeachingFlags& flags = root.flags();
  app::TeachingLocks& locks = root.locks();
  // The one table of the trainer's texts; the message boxes' button labels read it too.
  app::Texts& texts = root.texts();
  app::PageState& page_state = root.page_state();

  const app::StartSettings settings = app::Application::ReadSettings(folders.config);
  // Closed at the end of the run whichever way it ends, before the parts made below that use
  // it are gone, as a store of the run's own would be.
  const StoreClosedAtEnd store_closed{root};
  root.SetStore(OpenStore(folders, settings, shared_flags, texts));
  if (!root.store()) return 1;
  DBTeacher& database = *root.store();
  // After the log is fresh, so that a failed copy stays on record for this run.
  app::AutomaticBackups backups(folders.data + "knowledge");
  backups.Tick(std::time(nullptr));

  auto main_thread = std::make_shared<GtkMainThread>();
  const std::string icon = folder + "icons/quibrel.png";
  GtkLauncher launcher;
  GtkMainLoopPort loop;
  GtkAboutBox about(texts, folders.config, icon, launcher);
  app::TeachingWorkers teaching(database);
  app::WindowLibrary routines;

  // Owned by the browser window once it exists (below).
  GtkMessageBoxes boxes(texts, nullptr);
  GtkFileDialogs dialogs(texts, nullptr);

  app::StudySession& session = root.session();
  // The language, the confirmation and "Ask me later" come from parts made below; no page window
  // opens before they are set.
  TrainerServices services{database, boxes,   dialogs,    launcher,    routines, shared_flags,
                           locks,     texts,   page_state, main_thread, {},       folder,
                           folders.pages, {}, &session, {}, {}};
  LazyBrowser pages(folder, [&] { return MakePageSession(services); },
                    [] { return MakeViewSettings(); }, launcher, icon);
  boxes.SetOwner([&pages] { return pages.Window(); });
  dialogs.SetOwner([&pages] { return pages.Window(); });
  // Read after the log was reset, so a bad value's record stays for this run.
  const app::StudySettings study = app::StudySettings::ReadFile(folders.config + "Quibrel.cini");
  pages.SetQuestionTakesFocus(study.question_takes_focus);

  // A pause saved by the last run still holds; quiet times hold questions back from the start.
  root.SetQuietTimes(std::make_unique<app::QuietTimes>(study, folders.config + "Quibrel.pause"));
  app::QuietTimes& quiet = *root.quiet_times();
  quiet.LoadPause(std::time(nullptr));

  GtkProgressWindow progress(
      [&] { return app::BuildProgressTable(database, session, flags.education_running(), texts); },
      icon);
  LateTray tray;
  app::Commands commands(
      app::Desktop{boxes, pages, launcher, about, tray, loop, routines, &EndProgram, &progress},
      folders, flags, app::CommandLocks{locks.teaching, locks.menu, locks.restart}, teaching, texts,
      app::CurrentSettings{settings.language, settings.skin, study.confirm_answers});
  services.language = [&commands] { return commands.settings().language; };
  services.confirm_answers = [&commands] { return commands.settings().confirm_answers; };

  // The tray's tip follows the studying: the tree, its learned share and the next question, or
  // that questions are held back. It is shown again when a question opens or closes, after
  // every tray command (studying starts in the manager and stops from the menu), and by a timer
  // for the time running down.
  TipUpdate tip_update{[&] {
    const std::time_t now = std::time(nullptr);
    app::ProgressFacts facts =
        app::CurrentProgress(database, session, flags.education_running(), now);
    facts.held_back = quiet.Quiet(now);
    facts.held_by_window = flags.window_open() && !session.question_open();
    facts.paused_until = commands.CurrentMenuState().paused_until;
    if (const std::time_t until = quiet.QuietHoursUntil(now); until != 0)
      facts.quiet_until = app::ClockText(until);
    tray.ShowTip(app::TrayTip(facts, texts, OrvelTray::kTipBytes));
  }, [&flags] { return flags.education_running(); }, {}};
  services.study_changed = [&tip_update] { tip_update.Refresh(); };

  auto menu_changed = [&tray] { tray.area().MenuChanged(); };
  TrayMenu menu([&](int command) {
    commands.Run(command);
    menu_changed();
    tip_update.Refresh();
  });
  auto left_click = [&] {
    commands.TrayLeftClick();
    menu_changed();
    tip_update.Refresh();
  };
  auto right_click = [&](unsigned button, unsigned time) {
    // The pointer rested on the icon for the menu, not for a window.
    pages.Unanticipate();
    menu.Popup(commands.TrayRightClick(), button, time);
  };
  NotificationArea::Callbacks tray_calls;
  tray_calls.on_left_click = left_click;
  tray_calls.on_right_click = right_click;
  tray_calls.menu = [&] { return app::BuildTrayMenu(commands.CurrentMenuState(), texts); };
  tray_calls.on_command = [&](int command) {
    commands.Run(command);
    tip_update.Refresh();
  };
  // No panel shows the icon: the user is told, and reaches the trainer through its window.
  tray_calls.on_missing = [&] { commands.NoNotificationArea([&tray] { return tray.area().Shown(); }); };
  // A panel that started late shows the icon after all: the explanation is moot.
  tray_calls.on_arrived = [&] { boxes.Dismiss(texts.Narrow("no_tray_caption")); };
  // The pointer resting on the icon: the view starts before the click that may follow.
  tray_calls.on_hover = [&] {
    try {
      pages.Anticipate();
    } catch (...) {
      // Logged already; the click's own window tells it again if it persists.
    }
  };
  tray.Use(std::make_unique<NotificationArea>(folder, std::move(tray_calls), NotificationArea::Timing{}));

  QuietWatch quiet_watch(quiet, flags, menu_changed);
  commands.SetQuietTimes(&quiet, [&quiet_watch] { quiet_watch.Refresh(); });


  QuestionLink questions(services, pages);
  services.ask_later = [&] {
    questions.PutOff(flags.current_unit_id());
    quiet.AskLater(std::time(nullptr));
    quiet_watch.Refresh();
  };
  database.SetWorkerFactory(app::TeachingWorkers::Factory(questions.Link()));

  commands.LoadTexts(settings.language);
  if (database.read_only()) commands.NoteReadOnlyStore();
  app::BrowserSettings::SeedDefaults();

  // Going live: the window routines, the tray icon, teaching allowed, the tray's refresh timer.
  routines.Bind(folder);
  tray.Create(app::Commands::kTip);
  flags.set_teaching_enabled(true);
  TrayRefresh tray_refresh{&tray.area(), &commands};
  LiveSources live(tray_refresh, backups, commands);
  TrainerBus bus(left_click);
  tip_update.Refresh();
  // Off, and without a watch or a timer, unless the settings name a sync folder.
  GtkSyncWakeups sync_wakeups;
  auto sync = std::make_unique<app::TrainerSync>(
      database, flags, sync_wakeups,
      app::TrainerSync::Options{folders.data, folders.config + "Quibrel.cini", {},
                                [&] { return pages.IsOpen() || flags.window_open(); }});
  sync->Start();
  services.sync = sync.get();

  ModalLoop main_loop;
  main_loop.Run();

  // The loop has ended: the backups, the tip and the signals stop here; the tray's refresh ends
  // with Run.
  live.backup_timer.reset();
  tip_update.timer.reset();
  for (SourceHandle& source : live.end_signals) source.reset();
  // A worker still waiting for the main thread must not wait for ever.
  main_thread->Shutdown();
  if (std::exception_ptr error = TakePendingError()) {
    // The error ended every loop; the top-level handler's box must still be seen.
    ModalLoop::Resume();
    std::rethrow_exception(error);
  }

  // It listens to the database.
  services.sync = nullptr;
  sync.reset();
  root.SetStore(nullptr);
  app::Application::CleanUp(folders.pages);
  if (tray.Exists()) tray.Remove();
  routines.Unbind();
  return 0;
}

}  // namespace quibrel::gtk
