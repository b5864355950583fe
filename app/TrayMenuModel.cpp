/*
 * Builds the tray popup as a tree of MenuItem values from a MenuState and the Texts labels alone,
 * touching nothing else. The small builders stack on one another: Command sets the id, label and
 * greying, Choice adds a check mark to a Command, and Option makes a Choice part of a radio group.
 * Separator and Submenu only set the kind and children. BuildTrayMenu fills each submenu first and
 * then lists the top level in a fixed order, so an item's position never depends on the state.
 */
#include "app/TrayMenuModel.h"

#include "app/Texts.h"
#include "base/TextMatching.h"

namespace quibrel::app {
namespace {

// Every item that can be clicked starts here. It is enabled unless the caller passes false.
MenuItem Command(int id, std::string label, bool enabled = true) {
  MenuItem item;
  item.command = id;
  item.label = std::move(label);
  item.enabled = enabled;
  return item;
}

// Built on Command without an enabled flag, so every check item is always clickable.
MenuItem Choice(int id, std::string label, bool checked) {
  MenuItem item = Command(id, std::move(label));
  item.checkable = true;
  item.checked = checked;
  return item;
}

// One of a group of which exactly one holds.
MenuItem Option(int id, std::string label, bool checked) {
  // Marked exclusive, so the desktop layer shows it as a radio item.
  MenuItem item = Choice(id, std::move(label), checked);
  item.exclusive = true;
  return item;
}

// Keeps command 0 and an empty label, as the MenuItem defaults give.
MenuItem Separator() {
  MenuItem item;
  item.kind = MenuItem::Kind::Separator;
  return item;
}

MenuItem Submenu(std::string label, std::vector<MenuItem> children) {
  MenuItem item;
  item.kind = MenuItem::Kind::Submenu;
  item.label = std::move(label);
  item.children = std::move(children);
  return item;
}

}  // namespace

// A period is checked only when its seconds equal state.period exactly. For example, 60 checks the
// m8Str entry, while 45 matches no entry and leaves every period unchecked.
std::vector<MenuItem> BuildTrayMenu(const MenuState& state, const Texts& texts) {
  std::vector<MenuItem> periods;
  for (const PeriodChoice& p : kPeriods)
    periods.push_back(Option(p.command, texts.Narrow(p.label_key), p.seconds == state.period));

  // The skin items keep their own names in every language; the languages are named in the
  // current one.
  std::vector<MenuItem> languages = {
      Option(command::kEnglish, texts.Narrow("language_english"), state.language == "English"),
      Option(command::kFrench, texts.Narrow("language_french"), state.language == "French"),
  };
  std::vector<MenuItem> skins = {
      Option(command::kStandard, "Standard", state.skin == "Standard"),
      Option(command::kVampire, "Vampire", state.skin == "Vampire"),
  };
  // The submenu's own label says when a pause ends, so a glance at the menu tells.
  const bool paused = !state.paused_until.empty();
  // The three pause lengths stay enabled even during a pause. Resume is greyed whenever
  // paused_until is empty.
  std::vector<MenuItem> pauses = {
      Command(command::kPause15Minutes, texts.Narrow("pause_15_minutes")),
      Command(command::kPauseHour, texts.Narrow("pause_hour")),
      Command(command::kPauseUntilTomorrow, texts.Narrow("pause_until_tomorrow")),
      Separator(),
      Command(command::kResumeTeaching, texts.Narrow("resume_teaching"), paused),
  };
  std::string pause_label = texts.Narrow("pause_menu");
  // For example, paused_until "14:35" replaces each "%1" in the paused_until text. The submenu
  // keeps the plain pause_menu label while not paused.
  if (paused) pause_label = ReplaceAll(texts.Narrow("paused_until"), "%1", state.paused_until);

  std::vector<MenuItem> products;
  // Product labels are taken as written in kProducts, not looked up in texts.
  for (const ProductPage& p : kProducts) products.push_back(Command(p.command, p.label));

  // Stop, Get question, Answer now and Show progress are greyed while nothing is taught. Every
  // other top-level item stays enabled.
  const bool teaching = state.education_running;
  return {
      Command(command::kKnowledgeManager, texts.Narrow("m1Str")),
      Command(command::kStopEducation, texts.Narrow("m3Str"), teaching),
      Command(command::kGetQuestion, texts.Narrow("m4Str"), teaching),
      Command(command::kAnswerNow, texts.Narrow("answer_now"), teaching),
      Choice(command::kConfirmAnswers, texts.Narrow("confirm_answers"), state.confirm_answers),
      Command(command::kShowProgress, texts.Narrow("show_progress"), teaching),
      Separator(),
      Submenu(texts.Narrow("m18Str"), std::move(periods)),
      Submenu(std::move(pause_label), std::move(pauses)),
      Separator(),
      Submenu(texts.Narrow("m19Str"), std::move(languages)),
      Submenu(texts.Narrow("m20Str"), std::move(skins)),
      Separator(),
      Command(command::kHelp, texts.Narrow("m13Str")),
      Submenu(texts.Narrow("m21Str"), std::move(products)),
      Command(command::kAbout, texts.Narrow("m16Str")),
      Separator(),
      Command(command::kExit, texts.Narrow("m17Str")),
      Separator(),
      Choice(command::kStartAtLogin, texts.Narrow("start_at_login"), state.start_at_login),
  };
}

}  // namespace quibrel::app
