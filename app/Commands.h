#pragma once
// The tray's commands: Knowledge Manager, Stop Education, Get Question, the studying periods,
// the languages and skins, Help, the products pages, About and Exit, with the locks and teaching
// flags each takes; and the tray icon's mouse handling and its five-minute re-add.
//
// Construction and ownership: made once at start-up after the settings, the knowledge database
// and the texts; holds references to all of them and to the desktop's ports, which must outlive
// it. Main thread only: every operation runs from the main loop.
//
// Failures: errors from the settings file, the database or a window pass through to the caller
// (the top-level handler ends the program). A language whose texts cannot be loaded ends the
// program through EndProgram with exit code 1, after the localization error box.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/Ports.h"
#include "app/TrayMenuModel.h"
#include "base/DataFolders.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::app {

class QuietTimes;
class Texts;

// The help file for a language, relative to the program folder: "help/Help_<language>.htm".
std::string HelpFile(const std::string& language);

// What the commands need of the knowledge database's teaching.
class TeachingControl {
 public:
  virtual ~TeachingControl() = default;
  virtual int32_t Period() const = 0;
  virtual void SetPeriod(int32_t seconds) = 0;
  // Ends teaching as the database's StopTeaching does.
  virtual void StopTeaching() = 0;
  // Ends the worker's current cycle and starts it again from its first step.
  virtual void RestartWorker() = 0;
  // After a window that may have changed the selected tree or the records: teaching goes on with
  // the taught tree as stored now; false when that tree is gone (teaching then stopped).
  virtual bool FollowTaughtTree() = 0;
};

// The three re-entrant locks of the teaching cycle. Taken on the main thread only.
struct CommandLocks {
  std::recursive_mutex& teaching;
  std::recursive_mutex& menu;
  std::recursive_mutex& restart;
};

// The desktop as the commands see it.
struct Desktop {
  MessageBoxes& boxes;
  PageWindowRunner& pages;
  Launcher& launcher;
  AboutBox& about;
  TrayIcon& tray;
  MainLoop& loop;
  WindowRoutines& routines;
  // Ends the process at once with the exit code (the localization failure).
  std::function<void(int code)> end_program;
  // The progress of the tree being studied; none: the menu item does nothing.
  ProgressWindow* progress = nullptr;
};

// The settings the commands read and rewrite.
struct CurrentSettings {
  std::string language;
  std::string skin;
  // False: one key or click records an answer, which the question window offers to undo.
  bool confirm_answers = true;
};

class Commands {
 public:
  static constexpr char kTip[] = "Quibrel";
  static constexpr unsigned kTrayRefreshSeconds = 300;

  // `folders`: the program folder with the help, texts, skins and product pages; the settings
  // file's and the pages' folders.
  Commands(Desktop desktop, DataFolders folders, TeachingFlags& flags, CommandLocks locks,
           TeachingControl& teaching, Texts& texts, CurrentSettings settings);

  // Loads the language's texts; on any failure logs, shows the localization error box and ends
  // the program with exit code 1.
  void LoadTexts(const std::string& language);
  // Says once, at start, that the knowledge store can only be read (answers are not saved).
  void NoteReadOnlyStore();

  // Runs the command with this tray-menu id; unknown ids do nothing.
  void Run(int command);

  void KnowledgeManager();
  void StopEducation();
  void GetQuestion();
  // The question window, when one is open, comes forward and takes the keyboard focus.
  void AnswerNow();
  void SetPeriod(int32_t seconds);
  void SetLanguage(const std::string& language);
  void SetSkin(const std::string& skin);
  void Help();
  void About();
  void OpenProduct(const ProductPage& page);
  void Exit();
  // Writes the autostart entry when there is none, removes it otherwise.
  void ToggleStartAtLogin();
  // Turns the answers' confirmation on or off and writes it to the settings file; the next
  // question window follows it, an open one keeps the way it was built with.
  void ToggleConfirmAnswers();
  // Opens the progress of the tree being studied; teaching goes on.
  void ShowProgress();
  // The pause items: hold teaching back for a while, or end the pause. Nothing without quiet
  // times (see SetQuietTimes).
  void Pause(int command);
  // No notification area took the icon: says so and how to reach the trainer, and offers to quit;
  // then opens the Knowledge Manager, unless `icon_shown` says a panel that came late shows the
  // icon after all. From then on, closing the manager while no icon shows offers to quit too.
  void NoNotificationArea(const std::function<bool()>& icon_shown);

  // The tray icon's mouse: the left button's release opens the Knowledge Manager; the right
  // button's release asks for the menu, returned for the desktop to show.
  void TrayLeftClick();
  std::vector<MenuItem> TrayRightClick();
  // The five-minute timer: the icon is taken out and put back.
  void RefreshTrayIcon();

  // The pause items act on `quiet`, which must outlive the commands; `changed` runs after each
  // change so the desktop brings the teaching flags and its timer in step.
  void SetQuietTimes(QuietTimes* quiet, std::function<void()> changed);

  MenuState CurrentMenuState() const;
  const CurrentSettings& settings() const { return settings_; }

  // Copies the program folder's skins/<skin>/English and skins/<skin>/French into the pages
  // folder's html; other names copy nothing.
  static void CopySkin(const DataFolders& folders, const std::string& skin);
  // One record in the error log naming `skin` when it is none of the shipped skins: the pages
  // it leaves unbuilt fail later, and the record says why.
  static void NoteUnknownSkin(const std::string& skin);

 private:
  std::string SettingsPath() const;
  void ChangeAppearance(const char* setting, const std::string& value,
                        const std::function<void()>& apply);
  void SaveSetting(const char* name, const std::string& value);
  BoxAnswer Ask(const char* caption_key, const char* text_key);

  Desktop desktop_;
  DataFolders folders_;
  TeachingFlags& flags_;
  CommandLocks locks_;
  TeachingControl& teaching_;
  Texts& texts_;
  CurrentSettings settings_;
  QuietTimes* quiet_ = nullptr;
  std::function<void()> quiet_changed_;
  // Set once no notification area took the icon: whether one shows it by now.
  std::function<bool()> icon_shown_;
};

}  // namespace quibrel::app
