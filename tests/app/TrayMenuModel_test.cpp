/*
 * Checks BuildTrayMenu, which turns a MenuState and Texts into a tree of MenuItem values for the
 * tray. The tests cover the kind, command id and label of every top-level entry, the contents of
 * the pause submenu, which entries are greyed while nothing is taught, and which items carry check
 * marks. Labels maps every narrow key to "<key>", so each label shows the key it came from.
 * Checked flattens the check marks so a whole menu compares as one list.
 */
#include "app/TrayMenuModel.h"

#include <gtest/gtest.h>

#include "app/Texts.h"

namespace quibrel::app {
namespace {

Texts Labels() {
  Texts texts;
  // Wrapping each key in angle brackets makes a wrong or missing key show up as a mismatched
  // label.
  for (const std::string& key : Texts::NarrowKeys()) texts.SetNarrow(key, "<" + key + ">");
  return texts;
}

// The command ids that carry a check mark, in menu order.
std::vector<int> Checked(const std::vector<MenuItem>& items) {
  std::vector<int> ids;
  for (const MenuItem& item : items) {
    if (item.checked) ids.push_back(item.command);
    // Each item's own mark comes before its children's, so the ids follow menu order from top to
    // bottom.
    for (int id : Checked(item.children)) ids.push_back(id);
  }
  return ids;
}

TEST(TrayMenuModel, PositionsLabelsAndIds) {
  // A default MenuState is enough to fix the layout. Separators and submenus carry command 0, and
  // separators also carry an empty label.
  const std::vector<MenuItem> menu = BuildTrayMenu({}, Labels());
  using K = MenuItem::Kind;
  struct Expected {
    K kind;
    int command;
    const char* label;
  };
  const Expected expected[] = {
      {K::Command, command::kKnowledgeManager, "<m1Str>"},
      {K::Command, command::kStopEducation, "<m3Str>"},
      {K::Command, command::kGetQuestion, "<m4Str>"},
      {K::Command, command::kAnswerNow, "<answer_now>"},
      {K::Command, command::kConfirmAnswers, "<confirm_answers>"},
      {K::Command, command::kShowProgress, "<show_progress>"},
      {K::Separator, 0, ""},
      {K::Submenu, 0, "<m18Str>"},
      {K::Submenu, 0, "<pause_menu>"},
      {K::Separator, 0, ""},
      {K::Submenu, 0, "<m19Str>"},
      {K::Submenu, 0, "<m20Str>"},
      {K::Separator, 0, ""},
      {K::Command, command::kHelp, "<m13Str>"},
      {K::Submenu, 0, "<m21Str>"},
      {K::Command, command::kAbout, "<m16Str>"},
      {K::Separator, 0, ""},
      {K::Command, command::kExit, "<m17Str>"},
      {K::Separator, 0, ""},
      {K::Command, command::kStartAtLogin, "<start_at_login>"},
  };
  // The size is asserted first so the index loop never reads past either list.
  ASSERT_EQ(menu.size(), std::size(expected));
  for (size_t i = 0; i < menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].kind, expected[i].kind);
    EXPECT_EQ(menu[i].command, expected[i].command);
    EXPECT_EQ(menu[i].label, expected[i].label);
  }
  // Periods 0 s to 30 min labelled m5Str..m12Str; languages named in the current one, skins
  // keep their own names.
  ASSERT_EQ(menu[7].children.size(), 8u);
  EXPECT_EQ(menu[7].children[0].command, 32804);
  EXPECT_EQ(menu[7].children[0].label, "<m5Str>");
  EXPECT_EQ(menu[7].children[7].command, 32807);
  EXPECT_EQ(menu[7].children[7].label, "<m12Str>");
  EXPECT_EQ(menu[10].children[0].label, "<language_english>");
  EXPECT_EQ(menu[10].children[1].label, "<language_french>");
  EXPECT_EQ(menu[11].children[1].label, "Vampire");
}

// The pause submenu names when teaching resumes and offers to resume only while paused, whether
// a tree is taught or not (a pause may be set up before studying starts).
TEST(TrayMenuModel, PauseSubmenuShowsWhenTeachingResumes) {
  Texts texts = Labels();
  // %1 in this template is replaced by the resume time, giving "Paused until 14:35".
  texts.SetNarrow("paused_until", "Paused until %1");
  for (bool teaching : {false, true}) {
    for (const char* until : {"", "14:35"}) {
      SCOPED_TRACE(std::string(teaching ? "teaching " : "") + until);
      MenuState state;
      state.education_running = teaching;
      state.paused_until = until;
      // Entry 8 is the pause submenu in the layout checked above.
      const MenuItem pause = BuildTrayMenu(state, texts)[8];
      EXPECT_EQ(pause.label, *until ? "Paused until 14:35" : "<pause_menu>");
      ASSERT_EQ(pause.children.size(), 5u);
      // The fourth child carries command 0, and the first three children stay enabled in every
      // combination.
      const int ids[] = {command::kPause15Minutes, command::kPauseHour, command::kPauseUntilTomorrow,
                         0, command::kResumeTeaching};
      for (size_t i = 0; i < 5; ++i) EXPECT_EQ(pause.children[i].command, ids[i]) << i;
      for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(pause.children[i].enabled) << i;
      EXPECT_EQ(pause.children[4].enabled, *until != 0);
    }
  }
}

// Entries 1, 2, 3 and 5 follow the running flag, while entries 0, 4, 13, 15 and 17 stay enabled
// either way.
TEST(TrayMenuModel, GreyedUnlessTeaching) {
  for (bool teaching : {false, true}) {
    MenuState state;
    state.education_running = teaching;
    const std::vector<MenuItem> menu = BuildTrayMenu(state, Labels());
    EXPECT_EQ(menu[1].enabled, teaching);
    EXPECT_EQ(menu[2].enabled, teaching);
    EXPECT_EQ(menu[3].enabled, teaching);
    EXPECT_EQ(menu[5].enabled, teaching);  // the progress of a tree being studied
    for (size_t i : {0u, 4u, 13u, 15u, 17u}) EXPECT_TRUE(menu[i].enabled) << i;
  }
}

// Each case sets all five checkable states. The expected ids are in menu order, so the confirm
// mark comes before the period and start at login comes last.
TEST(TrayMenuModel, CheckMarks) {
  struct Case {
    const char* language;
    const char* skin;
    int period;
    bool start_at_login;
    bool confirm_answers;
    std::vector<int> checked;
  };
  const Case cases[] = {
      {"English", "Standard", 0, false, true,
       {command::kConfirmAnswers, 32804, command::kEnglish, command::kStandard}},
      {"French", "Vampire", 300, true, false,
       {32781, command::kFrench, command::kVampire, command::kStartAtLogin}},
      {"English", "Vampire", 1800, false, true,
       {command::kConfirmAnswers, 32807, command::kEnglish, command::kVampire}},
      // Off-list values check nothing in their submenu.
      {"english", "Gothic", 45, false, false, {}},
      {"French", "Standard", -1, false, false, {command::kFrench, command::kStandard}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.skin + " " + std::to_string(c.period));
    MenuState state;
    state.language = c.language;
    state.skin = c.skin;
    state.period = c.period;
    state.start_at_login = c.start_at_login;
    state.confirm_answers = c.confirm_answers;
    // Matching is exact: "english" in lower case checks no language, "Gothic" checks no skin, and
    // 45 or -1 checks no period.
    EXPECT_EQ(Checked(BuildTrayMenu(state, Labels())), c.checked);
  }
}

}  // namespace
}  // namespace quibrel::app
