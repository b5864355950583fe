// Two program folders with real stores sharing one sync folder: a tree made on one appears on
// the other, answers given on both while apart all count, two edits of one unit keep both texts.

#include "sync/StoreReplica.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sync/SyncEngine.h"
#include "tests/support/TempFolder.h"
#include "tests/sync/SyncSide.h"

namespace quibrel {
namespace {

using testing::SyncSide;

TEST(StoreReplica, TwoStoresMergeTreesAnswersAndEdits) {
  testing::TempFolder temp;
  std::filesystem::create_directories(temp / "sync");
  int64_t clock = int64_t{1'800'000'000} * 1000;
  SyncSide a(temp / "a/", temp / "sync", u"side", 1, &clock);
  SyncSide b(temp / "b/", temp / "sync", u"side", 2, &clock);

  KnowledgeTree tree;
  tree.name = u"capitals";
  tree.default_count = 3;
  const int32_t tree_id = a.store->tree_list().Add(tree);
  for (const char16_t* name : {u"France", u"Peru"}) {
    KnowledgeUnit unit;
    unit.tree_id = tree_id;
    unit.name = name;
    unit.remaining = 3;
    a.store->AddUnit(unit);
  }
  EXPECT_EQ(a.Sync().sent, 3u);
  EXPECT_EQ(b.Sync().received, 3u);
  ASSERT_EQ(b.store->tree_list().Count(), 1u);
  EXPECT_EQ(b.store->tree_list()[0].name, u"capitals");
  EXPECT_EQ(b.store->TreeUnits(0).size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(temp / "b/backups")) << "a backup before the first merge";

  // Apart: both answer France, both edit Peru's description.
  a.Answer(u"France", true);
  b.Answer(u"France", true);
  b.Answer(u"France", false);
  KnowledgeUnit peru = a.Unit(u"Peru");
  peru.description = u"Lima";
  a.store->units().Update(peru);
  peru = b.Unit(u"Peru");
  peru.description = u"LIMA";
  b.store->units().Update(peru);

  for (int pass = 0; pass < 2; ++pass) {
    a.Sync();
    b.Sync();
  }
  EXPECT_EQ(a.Unit(u"France").remaining, 2);  // 3 - 1 - 1 + 1
  EXPECT_EQ(b.Unit(u"France").remaining, 2);
  EXPECT_EQ(a.Unit(u"Peru").description, b.Unit(u"Peru").description);
  EXPECT_EQ(a.Unit(u"Peru").description, u"LIMA");  // the later edit
  // Both texts stay in the unit's history.
  for (const auto& [gid, unit] : a.engine->model().units())
    if (unit.name == u"Peru") {
      int seen = 0;
      for (const HistoryEntry& h : unit.history) seen += h.text == u"Lima" || h.text == u"LIMA";
      EXPECT_EQ(seen, 2);
    }

  // A removal travels, and the store stays sound for another program.
  a.store->DeleteUnit(a.Unit(u"Peru").id);
  a.Sync();
  b.Sync();
  EXPECT_EQ(b.store->TreeUnits(0).size(), 1u);
  KnowledgeStore again((temp / "b/"));
  EXPECT_EQ(again.TreeUnits(0).size(), 1u);
}

}  // namespace
}  // namespace quibrel
