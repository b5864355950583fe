/*
 * Builds a small store of two trees and four units, one of them deleted, damages chosen bytes of
 * its files, runs RepairKnowledge and then checks four things: the result passes CheckKnowledge,
 * each record the damage left readable is still under its id and tree, the report holds the
 * expected line, and a byte copy of the damaged store sits under backups. The fixture's
 * constructor writes the store, and Readable reopens it through DBTeacher to describe every unit a
 * tree lists. Each Damage case pairs a harm with what Readable must then show and a phrase the
 * report must contain. The last tests cover a deleted id whose clusters left the free list, a
 * second repair, and a copy that cannot be made.
 */
#include "store/StoreRepair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "base/Errors.h"
#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "store/StoreBackups.h"
#include "store/StoreCheck.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

// Clusters are named by their byte offset in the cluster file, 682 bytes apart, so unit 3's
// cluster 2046 is 3 * 682, and the case offsets below start from such multiples.
constexpr int kCluster = 682;
constexpr std::time_t kNow = 1800000000;

// The store of the check tests: tree 1 lists units 1 (two clusters, 0 and 682) and 2 (cluster
// 1364); tree 2 lists unit 3 (cluster 2046); unit 4 was created and deleted. Unit names are
// "u<id>" padded, so each record's name says who it is.
class StoreRepairTest : public ::testing::Test {
 public:
  // Trees get ids 1 and 2 in the order they are added; units 1 to 4 get ids in the same way, with
  // remaining set to the id so that Readable can tell the records apart.
  StoreRepairTest() {
    std::filesystem::create_directories(root_ + "knowledge/trees");
    std::filesystem::create_directories(root_ + "knowledge/units");
    DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
    for (int t = 0; t < 2; ++t) {
      KnowledgeTree tree;
      tree.name = u"tree " + std::u16string(1, static_cast<char16_t>(u'1' + t));
      db.tree_list().Add(tree);
    }
    int n = 0;
    for (int32_t tree : {1, 1, 2, 2}) {
      ++n;
      KnowledgeUnit unit;
      unit.tree_id = tree;
      // Unit 1 is padded with 330 characters so that its record spans two clusters; the others are
      // like "u2qqq", which NegativeRemaining counts as 4 + 10 bytes.
      unit.name = u"u" + std::u16string(1, static_cast<char16_t>(u'0' + n)) + std::u16string(n == 1 ? 330 : 3, u'q');
      unit.remaining = n;
      db.AddUnit(unit);
    }
    db.SelectTree(2);
    // Deleting unit 4 leaves a cluster on the free list and an id on the deleted-id list, which
    // the free-list and deleted-id cases then damage.
    db.DeleteUnit(4);
  }
  std::string Units(const std::string& file) const { return root_ + "knowledge/units/" + file; }
  std::string Trees(const std::string& file) const { return root_ + "knowledge/trees/" + file; }

  // unit id -> (name's first two characters, tree the unit names, tree that lists it)
  std::map<int32_t, std::string> Readable() {
    // The map key is the unit id, so a unit that no tree lists is absent, and a unit listed by two
    // trees shows the tree that was selected last.
    std::map<int32_t, std::string> out;
    DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
    for (uint32_t i = 0; i < db.tree_list().Count(); ++i) {
      const KnowledgeTree& tree = db.tree_list()[i];
      db.SelectTree(tree.id);
      for (uint32_t j = 0; j < db.unit_list().Count(); ++j) {
        const KnowledgeUnit& u = db.unit_list()[j];
        out[u.id] = std::string(ToNarrow(u.name).substr(0, 2)) + " of " + ToNarrow(tree.name) +
                    " needs " + std::to_string(u.remaining);
      }
    }
    return out;
  }
  std::string Joined(const std::vector<std::string>& lines) const {
    std::string all;
    for (auto& l : lines) all += l + "\n";
    return all;
  }

  // Declared before root_ so that it is constructed first, because root_'s initializer reads its
  // folder.
  testing::ProgramFolderScope scope_;
  std::string root_ = scope_.folder().str();
};

// What Readable shows for the undamaged store: three live units, each needing as many answers as
// its id.
const std::map<int32_t, std::string> kIntact = {
    {1, "u1 of tree 1 needs 1"}, {2, "u2 of tree 1 needs 2"}, {3, "u3 of tree 2 needs 3"}};

TEST_F(StoreRepairTest, ACleanStoreKeepsEveryRecordAndItsIds) {
  RepairReport report = RepairKnowledge(root_, kNow);
  EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{});
  EXPECT_EQ(Readable(), kIntact);
  EXPECT_NE(Joined(report.actions).find("check found 0 problems"), std::string::npos);
  // Working folders a repair uses must not be left beside the store once it finishes.
  for (const char* leftover : {"knowledge/trees.repair", "knowledge/units.repair", "knowledge/units.old"})
    EXPECT_FALSE(std::filesystem::exists(root_ + leftover)) << leftover;
  // New records continue after the highest id ever given, the deleted unit 4 included.
  DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
  KnowledgeUnit unit;
  unit.tree_id = 1;
  // It must be 5 and not 4: the deleted unit's id stays used, so a repair that renumbered from the
  // live records would break this.
  EXPECT_EQ(db.AddUnit(unit), 5);
  EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{});
}

struct Damage {
  const char* name;
  std::function<void(StoreRepairTest&)> harm;
  // What a user finds afterwards; the records the damage destroyed are missing from it.
  std::map<int32_t, std::string> readable;
  // A substring that must appear in the report's action lines.
  const char* reported;
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class StoreRepairDamage : public StoreRepairTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(StoreRepairDamage, GetsEveryReadableRecordBackAndCheckPasses) {
  GetParam().harm(*this);
  ASSERT_FALSE(CheckKnowledge(root_).empty()) << "the case must damage the store";
  // Read after the harm, so the saved copy must equal the damaged bytes, not the sound ones.
  const std::string before = testing::FileBytes(Units("fs"));
  RepairReport report = RepairKnowledge(root_, kNow);
  EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{}) << Joined(report.actions);
  EXPECT_EQ(Readable(), GetParam().readable) << Joined(report.actions);
  EXPECT_NE(Joined(report.actions).find(GetParam().reported), std::string::npos) << Joined(report.actions);
  // The damaged store as it was, byte for byte, beside it.
  EXPECT_EQ(testing::FileBytes(root_ + "backups/" + report.saved_copy + "/units/fs"), before);
}

using testing::PatchI32;
// Offsets follow the layout used in the case comments: a unit's record begins 16 bytes into its
// cluster, and its tree id follows a 16-byte base.
const Damage kDamages[] = {
    {"IdTableCutShort", [](StoreRepairTest& t) { testing::Truncate(t.Units("xidbata"), 16 + 5); },
     kIntact, "record 3 was found at cluster 2046 without its id-table entry"},
    {"IdTableSlotPointsIntoAnotherChain", [](StoreRepairTest& t) { PatchI32(t.Units("xidbata"), 16, kCluster); },
     kIntact, "record 2 was found at cluster 1364"},
    {"FlippedIdInASlot", [](StoreRepairTest& t) { PatchI32(t.Units("xidbata"), 16 + 4, 77); },
     kIntact, "check found 1 problem"},
    {"FlippedIdInARecord", [](StoreRepairTest& t) { PatchI32(t.Units("fs"), 3 * kCluster + 16, 9); },
     kIntact, "record 3 said it was record 9; it keeps id 3"},
    {"FreeListNamesALiveCluster", [](StoreRepairTest& t) { PatchI32(t.Units("fsinf0"), 4, 0); },
     kIntact, "units: rebuilt with 3 records"},
    {"FreeListTopPastItsFile", [](StoreRepairTest& t) { PatchI32(t.Units("fsinf0"), 0, 400); },
     kIntact, "units: rebuilt with 3 records"},
    {"UnitNoTreeLists", [](StoreRepairTest& t) {
       // tree 2's unit count 1 -> 0
       PatchI32(t.Trees("fs"), kCluster + 16 + 16 + 12 + 8 + 8 + 8, 0); },
     kIntact, "unit 3 was listed by no tree; its own tree 2 lists it again"},
    {"UnitOfAMissingTree", [](StoreRepairTest& t) {
       // tree 2 lists nothing, and unit 3 names tree 9, which does not exist
       PatchI32(t.Trees("fs"), kCluster + 16 + 16 + 12 + 8 + 8 + 8, 0);
       // 3 * kCluster + 16 + 16 is unit 3's tree id, so together with tree 2's emptied list the
       // unit is left without any tree.
       PatchI32(t.Units("fs"), 3 * kCluster + 16 + 16, 9); },
     {{1, "u1 of tree 1 needs 1"}, {2, "u2 of tree 1 needs 2"}, {3, "u3 of Recovered needs 3"}},
     "unit 3 was listed by no tree; it now belongs to tree 3 \"Recovered\""},
    {"UnitInTwoTrees", [](StoreRepairTest& t) {
       // tree 2 lists unit 1 instead of 3: unit 1 stays with tree 1, unit 3 goes back to tree 2
       PatchI32(t.Trees("fs"), kCluster + 16 + 16 + 12 + 8 + 8 + 8 + 4, 1); },
     kIntact, "tree 2 listed unit 1, which tree 1 lists; the entry is removed"},
    {"ChainLoops", [](StoreRepairTest& t) {
       // Writes kCluster into two header fields of unit 1's second cluster at 682, so that its
       // chain turns back on itself and unit 1 can no longer be read.
       PatchI32(t.Units("fs"), kCluster + 8, kCluster); PatchI32(t.Units("fs"), kCluster + 4, kCluster); },
     {{2, "u2 of tree 1 needs 2"}, {3, "u3 of tree 2 needs 3"}},
     "links: tree 1 listed unit 1, which could not be found; the entry is removed"},
    {"ClusterFileCutInsideARecord", [](StoreRepairTest& t) { testing::Truncate(t.Units("fs"), 3 * kCluster + 30); },
     {{1, "u1 of tree 1 needs 1"}, {2, "u2 of tree 1 needs 2"}}, "object 3 cannot be read through the id table"},
    {"TornRecord", [](StoreRepairTest& t) { PatchI32(t.Units("fs"), 3 * kCluster + 12, 10); },
     {{1, "u1 of tree 1 needs 1"}, {2, "u2 of tree 1 needs 2"}}, "object 3 cannot be read"},
    {"GeometryFileEmpty", [](StoreRepairTest& t) { testing::Truncate(t.Units("fsclsize"), 0); },
     kIntact, "units: geometry file is 0 bytes, not 5; the clusters show cluster size 666"},
    {"NegativeRemaining", [](StoreRepairTest& t) {
       // unit 2: base 16 bytes, tree id 4, name "u2qqq" 4 + 10, description 4 + 0
       PatchI32(t.Units("fs"), 2 * kCluster + 16 + 16 + 4 + 14 + 4, -7); },
     {{1, "u1 of tree 1 needs 1"}, {2, "u2 of tree 1 needs 0"}, {3, "u3 of tree 2 needs 3"}},
     "unit 2 needed -7 answers; now 0"},
    // One changed byte of a geometry file: the clusters still tell their size.
    {"UnitsGeometryOneByteChanged", [](StoreRepairTest& t) { testing::Patch(t.Units("fsclsize"), 1, "\x03"); },
     kIntact, "units: geometry file said cluster size 922, highest type 0; the clusters show cluster size 666"},
    {"TreesGeometryOneByteChanged", [](StoreRepairTest& t) { testing::Patch(t.Trees("fsclsize"), 0, "\x9b"); },
     kIntact, "trees: geometry file said cluster size 667"},
    {"TreesGeometryImpossible", [](StoreRepairTest& t) { testing::Patch(t.Trees("fsclsize"), 3, "\x7f"); },
     kIntact, "trees: geometry is impossible"},
    {"DeletedIdListLost", [](StoreRepairTest& t) { PatchI32(t.Units("xidrbata"), 0, 0); },
     kIntact, "units: rebuilt with 3 records"},
};
// Each case is named by its own name, so a failure shows which damage caused it.
INSTANTIATE_TEST_SUITE_P(Cases, StoreRepairDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreRepairTest, ADeletedUnitStaysDeletedWhenItsClustersAreNoLongerFree) {
  // With both the free list and the deleted-id list gone, unit 4's cluster is no longer free, yet
  // unit 4 must not come back: kIntact has no id 4.
  PatchI32(Units("fsinf0"), 0, 0);  // unit 4's cluster leaves the free list
  PatchI32(Units("xidrbata"), 0, 0);
  RepairKnowledge(root_, kNow);
  EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{});
  EXPECT_EQ(Readable(), kIntact);
}

TEST_F(StoreRepairTest, RepairingTwiceReusesTheRecoveredTree) {
  // The same harm as UnitOfAMissingTree, so the first repair makes tree 3 "Recovered" for unit 3.
  PatchI32(Trees("fs"), kCluster + 16 + 16 + 12 + 8 + 8 + 8, 0);
  PatchI32(Units("fs"), 3 * kCluster + 16 + 16, 9);
  RepairKnowledge(root_, kNow);
  {
    DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
    KnowledgeUnit stray;
    stray.tree_id = 42;
    stray.name = u"u5";
    // Created through the unit store alone, so the tree list never records it and the second
    // repair finds it stray.
    db.units().Create(stray);  // a unit no tree lists, of a tree that does not exist
  }
  // The second repair must place unit 5 in the existing tree 3 rather than make another
  // "Recovered" tree.
  RepairReport second = RepairKnowledge(root_, kNow + 1);
  EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{});
  EXPECT_NE(Joined(second.actions).find("unit 5 was listed by no tree; it now belongs to tree 3"), std::string::npos)
      << Joined(second.actions);
  EXPECT_EQ(Readable().at(5), "u5 of Recovered needs 0");
  // Each repair keeps its own copy, so two repairs leave two backups.
  EXPECT_EQ(StoreBackups(root_ + "knowledge").List().size(), 2u) << "one copy per repair";
}

TEST_F(StoreRepairTest, AFailedCopyChangesNothing) {
  PatchI32(Units("xidbata"), 16, kCluster);
  const std::string before = testing::FileBytes(Units("xidbata"));
  // A plain file at the backups path keeps the repair from making its copy, so it must throw
  // before it changes any store file.
  scope_.folder().Write("backups", "a file where the backups folder should be");
  EXPECT_THROW(RepairKnowledge(root_, kNow), ErrorMessage);
  EXPECT_EQ(testing::FileBytes(Units("xidbata")), before);
}

}  // namespace
}  // namespace quibrel
