/*
 * Builds a small knowledge store in a temporary program folder, then checks that CheckKnowledge
 * finds no problems in it. For each damage in a table, it also checks that the problem list names
 * that damage. Each damage patches or truncates one store file at offsets worked out from the
 * 682-byte cluster step and the layout the fixture builds. Two further tests show that an intent
 * record excuses bytes past its recorded lengths, and that a check leaves every file unchanged.
 */
#include "store/StoreCheck.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/DBTeacher.h"
#include "store/StoreCodec.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

// Cluster n starts at byte n * kCluster of a cluster file; for example, unit 3's cluster 2046 is 3
// * 682.
constexpr int kCluster = 682;

// Two trees: tree 1 lists units 1 (692 bytes: clusters 0 and 682) and 2 (cluster 1364); tree 2
// lists unit 3 (cluster 2046).
// Unit 4 was created and deleted, so the units' free list and deleted-id list are in use.
class StoreCheckTest : public ::testing::Test {
 public:
  // The trees and units folders must exist before DBTeacher opens the store. The two trees get ids
  // 1 and 2, and the four units go in order to trees 1, 1, 2 and 2.
  StoreCheckTest() {
    std::filesystem::create_directories(root_ + "knowledge/trees");
    std::filesystem::create_directories(root_ + "knowledge/units");
    DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
    for (int t = 0; t < 2; ++t) {
      KnowledgeTree tree;
      db.tree_list().Add(tree);
    }
    bool first = true;
    for (int32_t tree : {1, 1, 2, 2}) {
      KnowledgeUnit unit;
      unit.tree_id = tree;
      // A 330-character UTF-16 name is 660 bytes, so only unit 1 spills into a second cluster; the
      // other names are 6 bytes.
      unit.name = std::u16string(first ? 330 : 3, u'q');
      first = false;
      db.AddUnit(unit);
    }
    // Unit 4 belongs to tree 2, so that tree is selected before the unit is deleted.
    db.SelectTree(2);
    db.DeleteUnit(4);
  }
  std::string Units(const std::string& file) const { return root_ + "knowledge/units/" + file; }
  std::string Trees(const std::string& file) const { return root_ + "knowledge/trees/" + file; }
  // Joins the problems with a newline after each, so a test can search one string for a phrase; an
  // empty result means no problems.
  std::string Joined() const {
    std::string all;
    for (auto& p : CheckKnowledge(root_)) all += p + "\n";
    return all;
  }

  // scope_ must stay declared before root_, because members are built in declaration order and
  // root_'s initializer reads scope_'s folder.
  testing::ProgramFolderScope scope_;
  std::string root_ = scope_.folder().str();
};

TEST_F(StoreCheckTest, ACleanStoreHasNoProblems) { EXPECT_EQ(Joined(), ""); }

// One damage case: name labels the case, harm edits the fixture's files, and expected is a phrase
// that must appear in the problem list.
struct Harm {
  const char* name;
  std::function<void(StoreCheckTest&)> harm;
  const char* expected;
};
// Lets gtest print a case by its name rather than by its raw bytes.
void PrintTo(const Harm& h, std::ostream* os) { *os << h.name; }

class StoreCheckDamage : public StoreCheckTest, public ::testing::WithParamInterface<Harm> {};

// The harm runs after the fixture has built a clean store, and every problem is printed if the
// phrase is missing.
TEST_P(StoreCheckDamage, NamesTheDamage) {
  GetParam().harm(*this);
  EXPECT_NE(Joined().find(GetParam().expected), std::string::npos) << Joined();
}

using testing::PatchI32;
// Offsets are byte positions in the named file. For example, LengthTooLong writes at 3 * 682 + 12
// = 2058, which is 12 bytes into unit 3's first cluster at 2046.
const Harm kHarms[] = {
    {"ChainLoops", [](StoreCheckTest& t) { PatchI32(t.Units("fs"), kCluster + 8, kCluster); PatchI32(t.Units("fs"), kCluster + 4, kCluster); }, "units: object 1: chain loops"},
    {"NextOutsideFile", [](StoreCheckTest& t) { PatchI32(t.Units("fs"), 8, 1 << 30); }, "next cluster 1073741824 is outside"},
    {"PrevDisagrees", [](StoreCheckTest& t) { PatchI32(t.Units("fs"), kCluster + 4, 5 * kCluster); }, "points back to"},
    {"ClusterInTwoChains", [](StoreCheckTest& t) { PatchI32(t.Units("xidbata"), 16, kCluster); }, "is also in object"},
    {"TruncatedClusterFile", [](StoreCheckTest& t) { testing::Truncate(t.Units("fs"), 4 * kCluster + 100); }, "partial cluster"},
    {"LengthTooLong", [](StoreCheckTest& t) { PatchI32(t.Units("fs"), 3 * kCluster + 12, 600); }, "object 3: length 600 but its clusters hold"},
    {"UsedTooLarge", [](StoreCheckTest& t) { testing::Patch(t.Units("fs"), 2 * kCluster, "\xFF\x7F"); }, "uses 32767 bytes"},
    {"GeometryWrongSize", [](StoreCheckTest& t) { testing::Truncate(t.Trees("fsclsize"), 4); }, "trees: geometry file is 4 bytes"},
    {"TornIdTable", [](StoreCheckTest& t) { testing::Truncate(t.Units("xidbata"), 3 * 16 + 5); }, "id table is torn"},
    {"DeletedIdNotListed", [](StoreCheckTest& t) { PatchI32(t.Units("xidrbata"), 0, 0); }, "object 4 is deleted but not in the deleted-id list"},
    {"LiveIdListedAsDeleted", [](StoreCheckTest& t) { PatchI32(t.Units("xidrbata"), 4, 2); }, "holds id 2, which the id table does not mark deleted"},
    {"FreeListTopPastFile", [](StoreCheckTest& t) { PatchI32(t.Units("fsinf0"), 0, 400); }, "top 400 past its file"},
    {"FreedClusterStillLive", [](StoreCheckTest& t) { PatchI32(t.Units("fsinf0"), 4, 0); }, "free list fsinf0: cluster 0 is also in object 1"},
    {"TornRecord", [](StoreCheckTest& t) { PatchI32(t.Units("fs"), 3 * kCluster + 12, 10); }, "units: record 3 is torn"},
    {"UnitOfMissingTree", [](StoreCheckTest& t) { PatchI32(t.Units("fs"), 3 * kCluster + 16 + 16, 9); }, "unit 3 belongs to tree 9, which does not exist"},
    {"TreeListsMissingUnit", [](StoreCheckTest& t) { PatchI32(t.Units("xidbata"), 2 * 16, -1); PatchI32(t.Units("xidbata"), 2 * 16 + 12, 0); }, "tree 2 lists unit 3, which does not exist"},
    {"UnitInTwoTrees", [](StoreCheckTest& t) {
       // tree 2's record: base 16 bytes, two empty texts 8, double 8, two ints 8, count 4, ids
       PatchI32(t.Trees("fs"), kCluster + 16 + 16 + 8 + 8 + 8 + 4, 1); }, "unit 1 is listed by tree 1 and again by tree 2"},
    // A plausible but wrong geometry, the file still 5 bytes long.
    {"GeometryClusterSizeByteChanged", [](StoreCheckTest& t) { testing::Patch(t.Trees("fsclsize"), 1, "\x03"); }, "trees: cluster file ends in a partial cluster"},
    {"GeometryHighestTypeChanged", [](StoreCheckTest& t) { testing::Patch(t.Units("fsclsize"), 4, "\x01"); }, "units: free list fsinf1 is missing"},
    {"JunkNameDirectory", [](StoreCheckTest& t) { PatchI32(t.Units("xtdata"), 0, 0x7fffffff); }, "units: name directory has a torn node at offset 0"},
    {"ClusterFileCutToHalf", [](StoreCheckTest& t) { testing::Truncate(t.Units("fs"), 5 * kCluster / 2); }, "units: object 3: first cluster 2046 is outside the cluster file"},
    {"ClusterFileEmptied", [](StoreCheckTest& t) { testing::Truncate(t.Units("fs"), 0); }, "units: object 1: first cluster 0 is outside the cluster file"},
    {"LockIsALink", [](StoreCheckTest& t) {
       // The link to the trees cluster file is made under a side name first.
       std::filesystem::create_symlink(t.Trees("fs"), t.root_ + "knowledge/lock.link");
       // The rename then puts the link at the lock path, replacing any file already there.
       std::filesystem::rename(t.root_ + "knowledge/lock.link", t.root_ + "knowledge/lock"); }, "lock: the store's lock file is a symbolic link"},
};
// Each case's name becomes its gtest name.
INSTANTIATE_TEST_SUITE_P(Cases, StoreCheckDamage, ::testing::ValuesIn(kHarms),
                         [](const auto& info) { return std::string(info.param.name); });

// A killed import leaves clusters and slots past the lengths its intent record holds; the next
// writer cuts them back, so they are no damage. Without the record, the same bytes are.
TEST_F(StoreCheckTest, AnInterruptedImportIsNotDamage) {
  // Each intent length is the current size of its file, so anything appended afterwards lies past
  // the recorded lengths.
  store_codec::Intent intent;
  for (size_t i = 0; i < store_codec::kIntentCount; ++i)
    intent.lengths[i] = static_cast<int64_t>(std::filesystem::file_size(root_ + "knowledge/" + store_codec::kIntentFiles[i]));
  scope_.folder().Write("knowledge/intent", store_codec::EncodeIntent(intent));
  const std::string torn(kCluster / 2, '\x01');
  // Writes 341 bytes (half a cluster) at the recorded length of entry 3, the offset this test uses
  // for the units cluster file, so that file ends mid-cluster.
  testing::Patch(Units("fs"), static_cast<size_t>(intent.lengths[3]), torn);
  // Appends a 9-byte slot to the id table at the length recorded in entry 4, starting with cluster
  // 3410 (5 * 682).
  testing::Patch(Units("xidbata"), static_cast<size_t>(intent.lengths[4]), testing::Le32(5 * kCluster) + std::string(5, '\0'));
  EXPECT_TRUE(ImportPending(root_));
  EXPECT_EQ(Joined(), "");
  // Without the intent record, the same leftover bytes are reported as damage.
  std::filesystem::remove(root_ + "knowledge/intent");
  EXPECT_FALSE(ImportPending(root_));
  EXPECT_NE(Joined().find("units: cluster file ends in a partial cluster"), std::string::npos) << Joined();
}

TEST_F(StoreCheckTest, CheckingChangesNothing) {
  // The store is damaged first, so the check has a problem to report while the test watches for
  // writes.
  PatchI32(Units("fs"), 8, 1 << 30);
  std::string before;
  // Records each regular file's path followed by its bytes, so any change to content or to the set
  // of files shows up in the comparison.
  for (auto& e : std::filesystem::recursive_directory_iterator(root_ + "knowledge"))
    if (e.is_regular_file()) before += e.path().string() + testing::FileBytes(e.path());
  Joined();
  std::string after;
  for (auto& e : std::filesystem::recursive_directory_iterator(root_ + "knowledge"))
    if (e.is_regular_file()) after += e.path().string() + testing::FileBytes(e.path());
  EXPECT_EQ(before, after);
}

}  // namespace
}  // namespace quibrel
