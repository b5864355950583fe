#include "app/StoreStartup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/Texts.h"
#include "base/Errors.h"
#include "store/DBTeacher.h"
#include "store/StoreCheck.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ScriptedDesktop.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

constexpr std::time_t kNow = 1800000000;

class StoreStartupTest : public ::testing::Test {
 protected:
  StoreStartupTest() {
    std::filesystem::create_directories(root_ + "knowledge/trees");
    std::filesystem::create_directories(root_ + "knowledge/units");
    DBTeacher db(0, root_, flags_);
    KnowledgeTree tree;
    tree.name = u"kept";
    db.tree_list().Add(tree);
    texts_.SetNarrow("repair_store_caption", "Store damaged");
    texts_.SetNarrow("repair_store_message", "Repair?");
    texts_.SetNarrow("repair_done_message", "Repaired; the copy is:");
  }
  // The geometry file a full disk left empty: the store no longer mounts.
  void Break() { quibrel::testing::Truncate(root_ + "knowledge/trees/fsclsize", 0); }

  quibrel::testing::ProgramFolderScope scope_;
  std::string root_ = scope_.folder().str();
  quibrel::testing::ScriptedDesktop desktop_;
  Texts texts_;
  std::shared_ptr<TeachingFlags> flags_ = std::make_shared<TeachingFlags>();
};

TEST_F(StoreStartupTest, ASoundStoreOpensWithoutABox) {
  auto db = OpenKnowledgeDatabase(root_, 30, flags_, desktop_, texts_, kNow);
  EXPECT_EQ(db->tree_list().Count(), 1u);
  EXPECT_TRUE(desktop_.boxes().empty());
}

TEST_F(StoreStartupTest, AStoreThatDoesNotMountIsRepairedWhenTheUserAgrees) {
  Break();
  desktop_.Answer(BoxAnswer::Yes);
  auto db = OpenKnowledgeDatabase(root_, 30, flags_, desktop_, texts_, kNow);
  EXPECT_EQ(db->tree_list().Count(), 1u);
  EXPECT_EQ(db->period(), 30);
  ASSERT_EQ(desktop_.boxes().size(), 2u);
  EXPECT_EQ(desktop_.boxes()[0].caption, "Store damaged");
  EXPECT_EQ(desktop_.boxes()[0].buttons, BoxButtons::YesNo);
  EXPECT_NE(desktop_.boxes()[0].text.find("Repair?\n\n"), std::string::npos);
  EXPECT_NE(desktop_.boxes()[1].text.find("Repaired; the copy is:\n" + root_ + "backups/knowledge-before-repair-"),
            std::string::npos) << desktop_.boxes()[1].text;
  db.reset();
  EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{});
}

TEST_F(StoreStartupTest, NoEndsAsBeforeAndChangesNothing) {
  Break();
  desktop_.Answer(BoxAnswer::No);
  EXPECT_THROW(OpenKnowledgeDatabase(root_, 30, flags_, desktop_, Texts(), kNow), ErrorCode);
  ASSERT_EQ(desktop_.boxes().size(), 1u);
  EXPECT_NE(desktop_.boxes()[0].text.find("Repair it now?"), std::string::npos) << "English without texts";
  EXPECT_FALSE(std::filesystem::exists(root_ + "backups"));
  EXPECT_EQ(std::filesystem::file_size(root_ + "knowledge/trees/fsclsize"), 0u);
}

TEST_F(StoreStartupTest, AutomaticCopiesAtStartThenAtMostDailyAndOnlyWhenChanged) {
  AutomaticBackups backups(root_ + "knowledge");
  StoreBackups list(root_ + "knowledge");
  struct Step {
    std::time_t at;
    bool change_before;
    bool copy;
  };
  const Step steps[] = {
      {kNow, false, true},                       // start-up: no copy yet
      {kNow + 3600, true, false},                // changed, but not a day later
      {kNow + AutomaticBackups::kDay, false, true},  // a day later, changed meanwhile
      {kNow + 2 * AutomaticBackups::kDay, false, false},  // a day later, unchanged
  };
  int n = 0;
  for (const Step& s : steps) {
    if (s.change_before) {
      DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
      KnowledgeTree tree;
      db.tree_list().Add(tree);
    }
    EXPECT_EQ(!backups.Tick(s.at).empty(), s.copy) << "step " << n++;
  }
  EXPECT_EQ(list.List().size(), 2u);

  // A copy that cannot be written is logged and does not end the trainer.
  std::filesystem::remove_all(root_ + "backups");
  scope_.folder().Write("backups", "not a folder");
  AutomaticBackups failing(root_ + "knowledge");
  EXPECT_EQ(failing.Tick(kNow), "");
  EXPECT_NE(scope_.Log().find("Automatic backup failed"), std::string::npos);
}

}  // namespace
}  // namespace quibrel::app
