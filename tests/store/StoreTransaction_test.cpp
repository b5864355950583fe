// A change that does not commit leaves the store's files as they were, byte for byte: undone at
// once by the transaction's end, or by the next program to open the store when the writer was
// killed. Intent records of earlier versions are still undone.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/FileContents.h"
#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "store/StoreCheck.h"
#include "store/StoreEnv.h"
#include "store/StoreFormat.h"
#include "store/StoreTransaction.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

namespace fmt = store_format;

class StoreTransactionTest : public ::testing::Test {
 protected:
  StoreTransactionTest() {
    std::filesystem::create_directories(root_ + "knowledge/trees");
    std::filesystem::create_directories(root_ + "knowledge/units");
    KnowledgeTreeFile file;
    file.tree.name = u"tree";
    file.units.resize(300);  // a tree record of several clusters
    for (size_t i = 0; i < file.units.size(); ++i) file.units[i].name = u"u" + ToWide(std::to_string(i));
    DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
    tree_ = db.ImportParsedTree(file);
  }

  StoreTransaction::Changes Rewrites() const {
    StoreTransaction::Changes changes;
    changes.rewritten_trees = {tree_};
    return changes;
  }

  // The stores' files by name (the lock files, which carry no records, left out).
  std::map<std::string, std::string> Files(const std::string& root) const {
    std::map<std::string, std::string> files;
    for (const char* store : {"trees", "units"})
      for (const auto& e : std::filesystem::directory_iterator(root + "knowledge/" + store))
        files[std::string(store) + "/" + e.path().filename().string()] = testing::FileBytes(e.path().string());
    return files;
  }
  // A change the way a new unit makes it: a unit of several clusters, and its tree rewritten
  // in place, grown by many ids so that it also takes new clusters.
  void Change(DBTeacher& db) {
    // Straight to the containers: the database's own writes would settle the pending record.
    db.units().SetWriteGuard(nullptr);
    db.trees().SetWriteGuard(nullptr);
    KnowledgeUnit unit;
    unit.tree_id = tree_;
    unit.description = std::u16string(1500, u'd');
    const int32_t id = db.units().Create(unit);
    KnowledgeTree tree;
    db.trees().GetById(tree_, tree);
    tree.name = u"renamed";
    for (int i = 0; i < 500; ++i) tree.unit_ids.Append(id);
    db.trees().Update(tree);
  }

  testing::ProgramFolderScope scope_;
  std::string root_ = scope_.folder().str();
  int32_t tree_ = 0;
};

TEST_F(StoreTransactionTest, AChangeNotCommittedIsUndoneWhole) {
  const std::map<std::string, std::string> before = Files(root_);
  {
    DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
    StoreTransaction change(StoreEnv::Posix(), root_ + "knowledge", db.trees().store(), db.units().store(), Rewrites());
    Change(db);
  }
  EXPECT_FALSE(std::filesystem::exists(root_ + "knowledge/intent"));
  EXPECT_EQ(Files(root_), before);

  // Killed before it ends: the copy of the store as the kill left it is undone when opened.
  testing::TempFolder killed;
  {
    DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
    StoreTransaction change(StoreEnv::Posix(), root_ + "knowledge", db.trees().store(), db.units().store(), Rewrites());
    Change(db);
    std::filesystem::copy(root_ + "knowledge", killed / "knowledge", std::filesystem::copy_options::recursive);
    change.Commit();
  }
  // The check judges the killed store as the next writer will leave it; the same bytes without
  // the record are damage (the tree lists the new unit many times).
  EXPECT_TRUE(ImportPending(killed.str()));
  EXPECT_EQ(CheckKnowledge(killed.str()), std::vector<std::string>{});
  std::filesystem::create_directories(killed / "bare");
  std::filesystem::copy(killed / "knowledge", killed / "bare/knowledge", std::filesystem::copy_options::recursive);
  std::filesystem::remove(killed / "bare/knowledge/intent");
  EXPECT_NE(CheckKnowledge(killed / "bare"), std::vector<std::string>{});
  { DBTeacher reopened(0, killed.str(), std::make_shared<TeachingFlags>()); }
  EXPECT_FALSE(std::filesystem::exists(killed / "knowledge/intent"));
  EXPECT_EQ(Files(killed.str()), before);
  EXPECT_EQ(CheckKnowledge(killed.str()), std::vector<std::string>{});
  EXPECT_NE(Files(root_), before) << "the committed change stays";
}

// Records as earlier versions wrote them: lengths only (an import), lengths with the tree a
// new unit went to, whose finished unit is kept in its tree, and a lone rewrite's old clusters.
TEST_F(StoreTransactionTest, RecordsOfEarlierVersionsAreStillUndone) {
  enum Kind { kImport, kNewUnit, kRewrite };
  struct Case {
    const char* name;
    Kind kind;
  };
  for (const Case& c : {Case{"import", kImport}, Case{"new unit", kNewUnit}, Case{"lone rewrite", kRewrite}}) {
    SCOPED_TRACE(c.name);
    std::string lengths;
    for (const char* name : fmt::kIntentFiles) {
      const uint64_t length = std::filesystem::file_size(root_ + "knowledge/" + name);
      for (int b = 0; b < 8; ++b) lengths.push_back(static_cast<char>(length >> (8 * b)));
    }
    std::string record = std::string(c.kind == kRewrite ? fmt::kRewriteMagic : fmt::kIntentMagic, 4) + lengths;
    int32_t added = 0;
    {
      DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
      if (c.kind == kNewUnit) {
        KnowledgeUnit unit;
        unit.tree_id = tree_;
        added = db.AddUnit(unit);
        record += testing::Le32(tree_);
      } else if (c.kind == kImport) {
        KnowledgeTreeFile file;
        file.units.resize(20);
        db.ImportParsedTree(file);
      } else {
        record += testing::Le32(0) + db.trees().store().ChainImage(tree_);
        KnowledgeTree tree = db.tree_list()[0];
        tree.name = u"renamed, with a description that takes the record into another cluster";
        tree.description = std::u16string(800, u'd');
        db.tree_list().Update(tree);
      }
    }
    const std::string name_before = [&] {
      DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
      return ToNarrow(db.tree_list()[0].name);
    }();
    ASSERT_TRUE(WriteFileAtomically(root_ + "knowledge/intent", record));
    EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{}) << "pending, judged as it will be undone";

    DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
    EXPECT_FALSE(std::filesystem::exists(root_ + "knowledge/intent"));
    EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{});
    ASSERT_EQ(db.tree_list().Count(), 1u) << "the import is undone";
    const VectorXP<int32_t>& ids = db.tree_list()[0].unit_ids;
    if (c.kind == kNewUnit) {
      EXPECT_EQ(ids.At(ids.Count() - 1), added) << "the finished unit stays in its tree";
    }
    if (c.kind == kRewrite) {
      EXPECT_NE(name_before, "tree");
      EXPECT_EQ(ToNarrow(db.tree_list()[0].name), "tree") << "the rewrite is undone";
    }
  }
}

}  // namespace
}  // namespace quibrel
