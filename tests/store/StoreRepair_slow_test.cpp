// Random byte damage, many rounds: whatever the damage, repair gives a store that check passes
// and the trainer opens, holding every record that could be read before. Slow because every
// repair flushes its copy and its rebuilt files to disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "store/StoreCheck.h"
#include "store/StoreRepair.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

constexpr std::time_t kNow = 1800000000;

// Every unit and tree has a name of its own, so "readable" can be compared across a repair that
// moves records between ids.
std::set<std::string> ReadableNames(const std::string& folder, bool units) {
  std::set<std::string> names;
  for (const auto& [id, bytes] : CheckStore(folder).objects) {
    RecordReader in(bytes);
    if (units) {
      KnowledgeUnit unit;
      if (unit.ReadBase(in) && unit.Read(in)) names.insert(ToNarrow(unit.name));
    } else {
      KnowledgeTree tree;
      if (tree.ReadBase(in) && tree.Read(in)) names.insert(ToNarrow(tree.name));
    }
  }
  return names;
}

// The sound store every round damages: three trees, units of one and of several clusters, one
// unit deleted (so the deleted-id list and a free stack are in use).
void MakeSoundStore(const std::string& root) {
  std::filesystem::create_directories(root + "knowledge/trees");
  std::filesystem::create_directories(root + "knowledge/units");
  DBTeacher db(0, root, std::make_shared<TeachingFlags>());
  for (int t = 1; t <= 3; ++t) {
    KnowledgeTree tree;
    tree.name = u"tree " + ToWide(std::to_string(t));
    db.tree_list().Add(tree);
  }
  for (int n = 1; n <= 14; ++n) {
    KnowledgeUnit unit;
    unit.tree_id = 1 + n % 3;
    unit.name = u"unit " + ToWide(std::to_string(n)) + std::u16string(n % 4 == 0 ? 400 : 2, u'x');
    db.AddUnit(unit);
  }
  db.SelectTree(2);
  db.DeleteUnit(db.unit_list()[0].id);
}

TEST(StoreRepairRandom, RandomByteDamageNeverLosesAReadableRecord) {
  const char* files[] = {"fs", "xidbata", "xidrbata", "fsinf0", "xtdata", "fsclsize"};
  // Made once and copied for each round: its own writes are synced one by one, and are not
  // what the rounds test.
  testing::ProgramFolderScope sound_scope;
  const std::string sound = sound_scope.folder().str();
  MakeSoundStore(sound);
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testing::ProgramFolderScope scope;
    const std::string root = scope.folder().str();
    std::filesystem::remove_all(root + "knowledge");
    std::filesystem::copy(sound + "knowledge", root + "knowledge", std::filesystem::copy_options::recursive);
    std::mt19937 random(seed);
    for (int harms = 1 + static_cast<int>(random() % 3); harms > 0; --harms) {
      const std::string path = root + "knowledge/" + (random() % 3 == 0 ? "trees/" : "units/") + files[random() % 6];
      const auto size = std::filesystem::file_size(path);
      if (size == 0) continue;
      switch (random() % 3) {
        case 0:
          testing::Patch(path, random() % size, std::string(1, static_cast<char>(1 + random() % 255)));
          break;
        case 1: {
          const int32_t values[] = {-1, 0, 1, static_cast<int32_t>(682 * (random() % 20)), static_cast<int32_t>(random())};
          if (size >= 4) testing::PatchI32(path, (random() % (size / 4)) * 4, values[random() % 5]);
          break;
        }
        default:
          testing::Truncate(path, random() % size);
      }
    }
    const std::set<std::string> units = ReadableNames(root + "knowledge/units", true);
    const std::set<std::string> trees = ReadableNames(root + "knowledge/trees", false);
    RepairReport report;
    ASSERT_NO_THROW(report = RepairKnowledge(root, kNow));
    std::string all;
    for (auto& line : report.actions) all += line + "\n";
    EXPECT_EQ(CheckKnowledge(root), std::vector<std::string>{}) << all;
    const std::set<std::string> units_after = ReadableNames(root + "knowledge/units", true);
    const std::set<std::string> trees_after = ReadableNames(root + "knowledge/trees", false);
    for (const std::string& name : units) EXPECT_TRUE(units_after.count(name)) << name << " lost\n" << all;
    for (const std::string& name : trees) EXPECT_TRUE(trees_after.count(name)) << name << " lost\n" << all;
    // And the trainer opens the result.
    EXPECT_NO_THROW(DBTeacher(0, root, std::make_shared<TeachingFlags>()));
  }
}

}  // namespace
}  // namespace quibrel
