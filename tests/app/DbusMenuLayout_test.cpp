/*
 * Tests the conversion of the tray menu into a D-Bus menu tree: BuildTrayMenu turns a MenuState
 * and texts into items, BuildDbusMenu gives each node an id, a kind and its flags,
 * FindDbusMenuNode looks a node up by id, and SameShape compares structure without check marks or
 * greying. Labels fills each narrow key with the key in angle brackets, so every item gets a
 * label.
 */
#include "app/DbusMenuLayout.h"

#include <gtest/gtest.h>

#include <set>

#include "app/Texts.h"

namespace quibrel::app {
namespace {

Texts Labels() {
  Texts texts;
  for (const std::string& key : Texts::NarrowKeys()) texts.SetNarrow(key, "<" + key + ">");
  return texts;
}

// Depth first, the node before its children, so the root's id 0 is collected too.
void CollectIds(const DbusMenuNode& node, std::vector<int32_t>& ids) {
  ids.push_back(node.id);
  for (const DbusMenuNode& child : node.children) CollectIds(child, ids);
}

TEST(DbusMenuLayout, TheTrayMenuWithUniqueStableIds) {
  MenuState state;
  state.education_running = false;
  state.language = "French";
  state.period = 300;
  // Education not running, French, and the 300-second period, which the expectations below follow.
  const DbusMenuNode root = BuildDbusMenu(BuildTrayMenu(state, Labels()));
  EXPECT_EQ(root.id, 0);
  ASSERT_EQ(root.children.size(), 20u);

  std::vector<int32_t> ids;
  CollectIds(root, ids);
  EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), ids.size()) << "ids repeat";

  struct Expected {
    size_t position;
    int32_t id;
    bool separator, submenu, enabled, checkable, checked;
  };
  // Items with a command use it as their id; separators and submenus carry small numbers (1, 2, 3
  // and 5 here), and their command is 0.
  const Expected expected[] = {
      {0, command::kKnowledgeManager, false, false, true, false, false},
      {1, command::kStopEducation, false, false, false, false, false},  // greyed
      {3, command::kAnswerNow, false, false, false, false, false},      // greyed
      {4, command::kConfirmAnswers, false, false, true, true, true},
      {5, command::kShowProgress, false, false, false, false, false},   // greyed
      {6, 1, true, false, true, false, false},
      {7, 2, false, true, true, false, false},                          // periods, then its 8 items
      {8, 3, false, true, true, false, false},                          // pauses, a separator inside
      {9, 5, true, false, true, false, false},
      {17, command::kExit, false, false, true, false, false},
      {19, command::kStartAtLogin, false, false, true, true, false},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.position);
    const DbusMenuNode& node = root.children[e.position];
    EXPECT_EQ(node.id, e.id);
    EXPECT_EQ(node.separator, e.separator);
    EXPECT_EQ(node.submenu, e.submenu);
    EXPECT_EQ(node.enabled, e.enabled);
    EXPECT_EQ(node.checkable, e.checkable);
    EXPECT_EQ(node.checked, e.checked);
    EXPECT_EQ(node.command, node.submenu || node.separator ? 0 : e.id);
  }
  // The five-minute period is checked; every period is a radio item; the others are not checked.
  const DbusMenuNode* five = FindDbusMenuNode(root, 32781);
  ASSERT_NE(five, nullptr);
  EXPECT_TRUE(five->checked);
  for (const DbusMenuNode& period : root.children[7].children) {
    EXPECT_TRUE(period.checkable && period.radio);
    EXPECT_EQ(period.checked, period.id == 32781);
  }
  EXPECT_TRUE(FindDbusMenuNode(root, command::kFrench)->checked);
  // The exclusive choices are radio items; the two on/off choices are check marks.
  for (int32_t id : {command::kEnglish, command::kFrench, command::kStandard, command::kVampire})
    EXPECT_TRUE(FindDbusMenuNode(root, id)->radio) << id;
  for (int32_t id : {command::kConfirmAnswers, command::kStartAtLogin})
    EXPECT_FALSE(FindDbusMenuNode(root, id)->radio) << id;
  EXPECT_FALSE(FindDbusMenuNode(root, command::kResumeTeaching)->enabled);  // not paused
  // Id 0 finds the root itself; an unknown id gives nullptr.
  EXPECT_EQ(FindDbusMenuNode(root, 0), &root);
  EXPECT_EQ(FindDbusMenuNode(root, 99999), nullptr);
}

TEST(DbusMenuLayout, AChangedCheckMarkOrGreyingChangesTheLayout) {
  MenuState before;
  before.period = 0;
  const DbusMenuNode a = BuildDbusMenu(BuildTrayMenu(before, Labels()));
  EXPECT_TRUE(a == BuildDbusMenu(BuildTrayMenu(before, Labels())));
  // Unary + turns each captureless lambda into a function pointer, so the list has a single
  // element type.
  for (auto change : {+[](MenuState& s) { s.period = 15; }, +[](MenuState& s) { s.education_running = true; },
                      +[](MenuState& s) { s.start_at_login = true; },
                      +[](MenuState& s) { s.confirm_answers = false; }}) {
    MenuState after = before;
    change(after);
    const DbusMenuNode b = BuildDbusMenu(BuildTrayMenu(after, Labels()));
    // Each single change to the state makes the layout differ from a.
    EXPECT_FALSE(a == b);
    // What the state changes is told item by item: the shape stays.
    EXPECT_TRUE(SameShape(a, b));
  }
  // An added item, or an item turned into another kind, is a new shape.
  std::vector<MenuItem> items = BuildTrayMenu(before, Labels());
  items.push_back(MenuItem{});
  EXPECT_FALSE(SameShape(a, BuildDbusMenu(items)));
  items = BuildTrayMenu(before, Labels());
  items[0].kind = MenuItem::Kind::Separator;
  EXPECT_FALSE(SameShape(a, BuildDbusMenu(items)));
}

TEST(DbusMenuLayout, UnderscoresAreNotMnemonics) {
  // Each underscore is doubled so it is shown literally; an empty label stays empty.
  const char* cases[][2] = {{"Exit", "Exit"}, {"a_b", "a__b"}, {"__", "____"}, {"", ""}};
  for (auto& c : cases) EXPECT_EQ(DbusMenuLabel(c[0]), c[1]);
}

}  // namespace
}  // namespace quibrel::app
