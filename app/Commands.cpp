#include "app/Commands.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "app/Autostart.h"
#include "app/QuietTimes.h"
#include "app/StudySettings.h"
#include "app/Texts.h"
#include "base/ErrorLog.h"
#include "base/FolderTree.h"
#include "base/PercentEncoding.h"
#include "base/SIniFileClass.h"
#include "base/SourceIds.h"

namespace quibrel::app {
namespace {

constexpr uint32_t kLineLocalization = 256;
constexpr uint32_t kLineUnknownSkin = 257;

// Sets window_open and clears teaching_enabled for a scope, and puts them back on every path,
// so a failing window never leaves the worker paused for good.
class HoldTeaching {
 public:
  explicit HoldTeaching(TeachingFlags& flags) : flags_(flags) {
    flags_.set_teaching_enabled(false);
    flags_.set_window_open(true);
  }
  ~HoldTeaching() {
    flags_.set_window_open(false);
    flags_.set_teaching_enabled(true);
  }
  HoldTeaching(const HoldTeaching&) = delete;
  HoldTeaching& operator=(const HoldTeaching&) = delete;

 private:
  TeachingFlags& flags_;
};

std::string RunningExecutable(const std::string& program_folder) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? program_folder + "Quibrel" : self.string();
}

}  // namespace

std::string HelpFile(const std::string& language) {
  // The viewer shows the English file for a language that has none.
  return "help/Help_" + (language.empty() ? std::string("English") : language) + ".htm";
}

Commands::Commands(Desktop desktop, DataFolders folders, TeachingFlags& flags, CommandLocks locks,
                   TeachingControl& teaching, Texts& texts, CurrentSettings settings)
    : desktop_(std::move(desktop)),
      folders_(std::move(folders)),
      flags_(flags),
      locks_(locks),
      teaching_(teaching),
      texts_(texts),
      settings_(std::move(settings)) {}

std::string Commands::SettingsPath() const { return folders_.config + "Quibrel.cini"; }

BoxAnswer Commands::Ask(const char* caption_key, const char* text_key) {
  return desktop_.boxes.Show(texts_.Narrow(caption_key), texts_.Narrow(text_key), BoxButtons::YesNo,
                             BoxIcon::Question);
}

void Commands::LoadTexts(const std::string& language) {
  try {
    texts_.LoadLanguage(folders_.program + "localization/", language);
    FollowLanguageInToolkit(language);
  } catch (...) {
    LogErrorNoThrow(source::kApplicationMain, ErrorLogPath(), kLineLocalization,
                    "Localization loading error occured");
    desktop_.boxes.Show("Quibrel Error",
                        "Error loading program files. Reinstalling the program can fix this error",
                        BoxButtons::Ok, BoxIcon::Error);
    desktop_.end_program(1);
  }
}

void Commands::Run(int command) {
  switch (command) {
    case command::kKnowledgeManager: return KnowledgeManager();
    case command::kStopEducation: return StopEducation();
    case command::kGetQuestion: return GetQuestion();
    case command::kEnglish: return SetLanguage("English");
    case command::kFrench: return SetLanguage("French");
    case command::kStandard: return SetSkin("Standard");
    case command::kVampire: return SetSkin("Vampire");
    case command::kHelp: return Help();
    case command::kAbout: return About();
    case command::kExit: return Exit();
    case command::kStartAtLogin: return ToggleStartAtLogin();
    case command::kAnswerNow: return AnswerNow();
    case command::kConfirmAnswers: return ToggleConfirmAnswers();
    case command::kShowProgress: return ShowProgress();
    case command::kPause15Minutes:
    case command::kPauseHour:
    case command::kPauseUntilTomorrow:
    case command::kResumeTeaching: return Pause(command);
    default: break;
  }
  for (const PeriodChoice& p : kPeriods)
    if (p.command == command) return SetPeriod(p.seconds);
  for (const ProductPage& p : kProducts)
    if (p.command == command) return OpenProduct(p);
}

void Commands::KnowledgeManager() {
  if (flags_.window_open()) {
    desktop_.pages.Present();
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> teaching_lock(locks_.teaching);
    HoldTeaching hold(flags_);
    // Studying goes on around the manager: the hold keeps questions back while it is open (one
    // that comes due meanwhile is asked once it has closed), and the manager offers Stop.
    flags_.set_page_mode(PageMode::KnowledgeManager);
    // Still inside the hold, so that no question is drawn from lists about to be rebuilt; also
    // after a failing window, whose manager may have changed the selection before it failed.
    auto follow = [this] {
      if (flags_.education_running() && !teaching_.FollowTaughtTree()) flags_.set_education_running(false);
    };
    try {
      desktop_.pages.RunModal(PageMode::KnowledgeManager);
    } catch (...) {
      try {
        follow();
      } catch (...) {
      }
      throw;
    }
    follow();
  }
  // Without an icon the manager was the one way in, and the menu's Exit is out of reach: closing
  // it offers to end the trainer.
  if (icon_shown_ && !icon_shown_() &&
      desktop_.boxes.Show(texts_.Narrow("no_tray_caption"), texts_.Narrow("no_tray_closed_message"),
                          BoxButtons::OkQuit, BoxIcon::Information) == BoxAnswer::Quit)
    Exit();
}

void Commands::StopEducation() {
  if (Ask("stop_eduction", "stop_education_message") != BoxAnswer::Yes) return;
  std::lock_guard<std::recursive_mutex> teaching_lock(locks_.teaching);
  if (desktop_.pages.IsOpen() && flags_.page_mode() != PageMode::Question) {
    // The Knowledge Manager, open while studying, stays open (the user may be in the middle of
    // an edit) and keeps holding teaching itself.
    teaching_.StopTeaching();
    flags_.set_education_running(false);
    desktop_.pages.ReleaseKept();
    return;
  }
  // The question being asked goes with the studying; left open it would still take an answer.
  if (desktop_.pages.IsOpen()) desktop_.pages.CloseWindow();
  HoldTeaching hold(flags_);
  teaching_.StopTeaching();
  flags_.set_education_running(false);
  // No question follows now: the engine kept running for one would only hold memory.
  desktop_.pages.ReleaseKept();
}

void Commands::GetQuestion() {
  if (flags_.window_open()) {
    desktop_.pages.Present();
    return;
  }
  // A greyed item cannot be chosen, but a command can still arrive late from an old menu.
  if (!flags_.education_running()) return;
  // Asking for a question is asking for the pause to end.
  if (quiet_ && quiet_->PausedUntil(std::time(nullptr)) != 0) Pause(command::kResumeTeaching);
  std::lock_guard<std::recursive_mutex> teaching_lock(locks_.teaching);
  std::lock_guard<std::recursive_mutex> menu_lock(locks_.menu);
  HoldTeaching hold(flags_);
  std::lock_guard<std::recursive_mutex> restart_lock(locks_.restart);
  teaching_.RestartWorker();
}

void Commands::SetPeriod(int32_t seconds) {
  teaching_.SetPeriod(seconds);
  SIniFileClass ini(SettingsPath());
  ini.SetInt("Timeout", seconds);
  ini.Save(ini.FilePath());
}

void Commands::SetLanguage(const std::string& language) {
  ChangeAppearance("CURRENT LOCALIZATION", language, [&] {
    settings_.language = language;
    LoadTexts(language);
  });
}

void Commands::SetSkin(const std::string& skin) {
  ChangeAppearance("currentskin", skin, [&] {
    settings_.skin = skin;
    CopySkin(folders_, skin);
  });
}

void Commands::NoteReadOnlyStore() {
  // A planted link as the lock file refuses writes just as a read-only disk does, but the
  // user's remedy differs.
  struct stat lock {};
  const bool link = ::lstat((folders_.data + "knowledge/lock").c_str(), &lock) == 0 && S_ISLNK(lock.st_mode);
  desktop_.boxes.Show(texts_.Narrow("read_only_store_caption"),
                      texts_.Narrow(link ? "lock_is_link_message" : "read_only_store_message"), BoxButtons::Ok,
                      BoxIcon::Information);
}

// Every page is built from the language and the skin, so neither may change under an open window.
void Commands::ChangeAppearance(const char* setting, const std::string& value,
                                const std::function<void()>& apply) {
  if (flags_.window_open()) {
    desktop_.boxes.Show(texts_.Narrow("cant_access_skins_caption"),
                        texts_.Narrow("cant_access_skins_message"), BoxButtons::Ok, BoxIcon::Warning);
    return;
  }
  std::lock_guard<std::recursive_mutex> menu_lock(locks_.menu);
  std::lock_guard<std::recursive_mutex> teaching_lock(locks_.teaching);
  std::lock_guard<std::recursive_mutex> restart_lock(locks_.restart);
  apply();
  SaveSetting(setting, value);
}

// One full read-modify-write of the settings file per change.
void Commands::SaveSetting(const char* name, const std::string& value) {
  SIniFileClass ini(SettingsPath());
  ini.SetString(name, value);
  ini.Save(ini.FilePath());
}

namespace {
bool KnownSkin(const std::string& skin) { return skin == "Standard" || skin == "Vampire"; }
}  // namespace

void Commands::NoteUnknownSkin(const std::string& skin) {
  if (KnownSkin(skin)) return;
  LogErrorNoThrow(source::kApplicationMain, ErrorLogPath(), kLineUnknownSkin,
                  "Unknown skin \"" + skin + "\" (currentskin in Quibrel.cini); the skins are "
                  "Standard and Vampire");
}

void Commands::CopySkin(const DataFolders& folders, const std::string& skin) {
  if (!KnownSkin(skin)) return;
  const std::string html = folders.pages + "html";
  CreateFolderPath(html);
  CopyFolderInto(folders.program + "skins/" + skin + "/English", html);
  CopyFolderInto(folders.program + "skins/" + skin + "/French", html);
}

void Commands::AnswerNow() {
  if (desktop_.pages.IsOpen() && flags_.page_mode() == PageMode::Question) desktop_.pages.Present();
}

void Commands::Help() {
  desktop_.launcher.Spawn(folders_.program + "PagrinBrowser",
                          {HelpFile(settings_.language), "NULL", "0", "800", "750"});
}

void Commands::About() { desktop_.about.RunModal(); }

void Commands::OpenProduct(const ProductPage& page) {
  desktop_.launcher.OpenUri(FileUri(folders_.program + page.file));
}

void Commands::Exit() {
  if (desktop_.pages.IsOpen()) desktop_.pages.CloseWindow();
  desktop_.about.Close();
  if (desktop_.tray.Exists()) desktop_.tray.Remove();
  desktop_.routines.Unbind();
  if (flags_.education_running()) teaching_.StopTeaching();
  desktop_.loop.Quit();
  flags_.set_teaching_enabled(false);
}

void Commands::SetQuietTimes(QuietTimes* quiet, std::function<void()> changed) {
  quiet_ = quiet;
  quiet_changed_ = std::move(changed);
}

void Commands::Pause(int command) {
  if (!quiet_) return;
  const std::time_t now = std::time(nullptr);
  switch (command) {
    case command::kPause15Minutes: quiet_->PauseFor(15, now); break;
    case command::kPauseHour: quiet_->PauseFor(60, now); break;
    case command::kPauseUntilTomorrow: quiet_->PauseUntilMorning(now); break;
    case command::kResumeTeaching: quiet_->Resume(); break;
    default: return;
  }
  if (quiet_changed_) quiet_changed_();
  // A web engine kept for the next question would only wake up for nothing through a pause.
  if (command != command::kResumeTeaching && !desktop_.pages.IsOpen()) desktop_.pages.ReleaseKept();
}

void Commands::ToggleStartAtLogin() {
  Autostart::Set(!Autostart::Enabled(),
                 Autostart::Launcher(folders_.program, RunningExecutable(folders_.program)));
}

void Commands::ToggleConfirmAnswers() {
  // Written first: a file that cannot take the change leaves the setting as the file has it.
  StudySettings::SaveConfirmAnswers(SettingsPath(), !settings_.confirm_answers);
  settings_.confirm_answers = !settings_.confirm_answers;
}

void Commands::ShowProgress() {
  // A greyed item cannot be chosen, but a command can still arrive late from an old menu.
  if (flags_.education_running() && desktop_.progress) desktop_.progress->Show();
}

void Commands::NoNotificationArea(const std::function<bool()>& icon_shown) {
  icon_shown_ = icon_shown;
  if (desktop_.boxes.Show(texts_.Narrow("no_tray_caption"), texts_.Narrow("no_tray_message"),
                          BoxButtons::OkQuit, BoxIcon::Information) == BoxAnswer::Quit) {
    Exit();
    return;
  }
  if (!icon_shown()) TrayLeftClick();
}

void Commands::TrayLeftClick() {
  {
    std::lock_guard<std::recursive_mutex> menu_lock(locks_.menu);
    desktop_.pages.Present();
  }
  if (!flags_.window_open()) KnowledgeManager();
}

std::vector<MenuItem> Commands::TrayRightClick() {
  std::lock_guard<std::recursive_mutex> menu_lock(locks_.menu);
  desktop_.pages.Present();
  return BuildTrayMenu(CurrentMenuState(), texts_);
}

void Commands::RefreshTrayIcon() {
  if (desktop_.tray.Exists()) desktop_.tray.Remove();
  desktop_.tray.Create(kTip);
}

MenuState Commands::CurrentMenuState() const {
  MenuState state;
  state.education_running = flags_.education_running();
  state.language = settings_.language;
  state.skin = settings_.skin;
  state.period = teaching_.Period();
  state.start_at_login = Autostart::Enabled();
  state.confirm_answers = settings_.confirm_answers;
  if (quiet_) {
    const std::time_t until = quiet_->PausedUntil(std::time(nullptr));
    if (until != 0) {
      std::tm local{};
      localtime_r(&until, &local);
      char text[16];
      if (std::strftime(text, sizeof text, "%H:%M", &local) > 0) state.paused_until = text;
    }
  }
  return state;
}

}  // namespace quibrel::app
