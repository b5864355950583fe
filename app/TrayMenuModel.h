#pragma once
// The tray menu as data: positions, command ids, localized labels, greyed items and check marks.
// The desktop layer turns it into a real popup menu; tests read it directly.

#include <string>
#include <vector>

namespace quibrel::app {

class Texts;

// Command ids of the tray menu. They are what the menu hands back when an item is chosen.
namespace command {
inline constexpr int kKnowledgeManager = 32771;
inline constexpr int kStopEducation = 32773;
inline constexpr int kGetQuestion = 32808;
inline constexpr int kEnglish = 32786;
inline constexpr int kFrench = 32787;
inline constexpr int kStandard = 32789;
inline constexpr int kVampire = 32790;
inline constexpr int kHelp = 32791;
inline constexpr int kAbout = 32809;
inline constexpr int kExit = 32796;
// Writes or removes the desktop's autostart entry for the trainer.
inline constexpr int kStartAtLogin = 32860;
// Brings the open question window forward with the keyboard focus.
inline constexpr int kAnswerNow = 32861;
// Turns the Yes/No confirmation of an answer on or off.
inline constexpr int kConfirmAnswers = 32862;
// Opens the progress of the tree being studied beside the teaching, which goes on.
inline constexpr int kShowProgress = 32863;
// Holding teaching back: for 15 minutes, an hour, until tomorrow morning; and ending the pause.
inline constexpr int kPause15Minutes = 32870;
inline constexpr int kPauseHour = 32871;
inline constexpr int kPauseUntilTomorrow = 32872;
inline constexpr int kResumeTeaching = 32873;
// Other products of the maker: each opens a page of the program folder.
inline constexpr int kProductFirst = 32840;
}  // namespace command

// One studying period: its command id, its label key and its value in seconds.
struct PeriodChoice {
  int command;
  const char* label_key;
  int seconds;
};
inline constexpr PeriodChoice kPeriods[] = {
    {32804, "m5Str", 0},    {32784, "m6Str", 15},   {32776, "m7Str", 30},   {32779, "m8Str", 60},
    {32781, "m9Str", 300},  {32782, "m10Str", 600}, {32783, "m11Str", 900}, {32807, "m12Str", 1800},
};

// One entry of the products submenu: a page file relative to the program folder.
struct ProductPage {
  int command;
  const char* label;
  const char* file;
};
inline constexpr ProductPage kProducts[] = {
    {command::kProductFirst, "PagrinBrowser", "help/Help_English.htm"},
};

struct MenuItem {
  enum class Kind { Command, Separator, Submenu };
  Kind kind = Kind::Command;
  int command = 0;  // 0 for separators and submenus
  std::string label;
  bool enabled = true;
  bool checked = false;
  // A choice that shows its check mark state (periods, languages, skins, start at login), checked
  // or not.
  bool checkable = false;
  // One of a group of which exactly one holds (period, language, skin): shown as a radio item.
  bool exclusive = false;
  std::vector<MenuItem> children;  // submenus only
};

// What the menu shows depends on nothing else than this.
struct MenuState {
  bool education_running = false;
  std::string language;  // "English" or "French"; anything else checks no language
  std::string skin;      // "Standard" or "Vampire"; anything else checks no skin
  int period = 0;        // seconds; a value off the list checks no period
  bool start_at_login = false;
  bool confirm_answers = true;
  // When a pause ends, as the menu shows it ("14:35"); empty while not paused.
  std::string paused_until;
};

// The popup's top-level items by position (separators count), labels taken from `texts`.
std::vector<MenuItem> BuildTrayMenu(const MenuState& state, const Texts& texts);

}  // namespace quibrel::app
