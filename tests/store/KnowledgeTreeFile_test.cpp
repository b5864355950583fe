#include "store/KnowledgeTreeFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Errors.h"
#include "store/DBTeacher.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

using testing::Le32;

const std::string kAB32(
    "\x02\x00\x00\x00\x41\x00\x42\x00"  // name "AB"
    "\x00\x00\x00\x00"                  // empty description
    "\x00\x00\x00\x00\x00\x00\x59\x40"  // 100.0
    "\x03\x00\x00\x00\x0F\x00\x00\x00"  // default 3, repeat 15
    "\x00\x00\x00\x00",                 // no units
    32);

std::string Text(const std::u16string& s) {
  std::string out = Le32(static_cast<int32_t>(s.size()));
  for (char16_t c : s) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}

class KnowledgeTreeFileTest : public ::testing::Test {
 protected:
  KnowledgeTreeFileTest() {
    std::filesystem::create_directories(root_ + "knowledge/trees");
    std::filesystem::create_directories(root_ + "knowledge/units");
    db_ = std::make_unique<DBTeacher>(0, root_, std::make_shared<TeachingFlags>());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    scope_.folder().Write(name, bytes);
    return root_ + name;
  }
  size_t StoreSize() {
    return testing::FileBytes(root_ + "knowledge/trees/fs").size() +
           testing::FileBytes(root_ + "knowledge/units/fs").size();
  }

  testing::ProgramFolderScope scope_;
  std::string root_ = scope_.folder().str();
  std::unique_ptr<DBTeacher> db_;
};

TEST_F(KnowledgeTreeFileTest, ExportsTheThirtyTwoByteFile) {
  KnowledgeTree tree;
  tree.name = u"AB";
  db_->tree_list().Add(tree);
  db_->ExportTree(0, root_ + "ab.knw");
  EXPECT_EQ(testing::FileBytes(root_ + "ab.knw"), kAB32);
  EXPECT_FALSE(std::filesystem::exists(root_ + "ab.knw.part"));

  int32_t id = db_->ImportTree(root_ + "ab.knw");
  EXPECT_EQ(id, 2);
  const KnowledgeTree& back = db_->tree_list().ById(id);
  EXPECT_EQ(back.name, u"AB");
  EXPECT_EQ(back.description, u"");
  EXPECT_EQ(back.remaining_percent, 100.0);
  EXPECT_EQ(back.default_count, 3);
  EXPECT_EQ(back.repeat_percent, 15);
  EXPECT_TRUE(back.unit_ids.Empty());
}

TEST_F(KnowledgeTreeFileTest, ExportThenImportRoundTripsUnitsInOrder) {
  KnowledgeTree tree;
  tree.name = u"Capitals";
  tree.description = u"x&lt;y";
  tree.remaining_percent = 42.5;
  tree.default_count = 4;
  tree.repeat_percent = 20;
  int32_t tree_id = db_->tree_list().Add(tree);
  KnowledgeTree other;
  db_->tree_list().Add(other);  // the exported tree is not the selected one
  const std::u16string names[] = {u"France", u"Jap\u00F3n", u""};
  for (int i = 0; i < 3; ++i) {
    KnowledgeUnit unit;
    unit.tree_id = tree_id;
    unit.name = names[i];
    unit.description = u"d" + std::u16string(i * 400, u'x');  // the last one spans clusters
    unit.remaining = i;
    db_->AddUnit(unit);
  }
  db_->SelectTree(2);
  db_->ExportTree(0, root_ + "capitals.knw");
  int32_t first = db_->ImportTree(root_ + "capitals.knw");
  int32_t second = db_->ImportTree(root_ + "capitals.knw");
  EXPECT_NE(first, second);
  for (int32_t id : {first, second}) {
    const KnowledgeTree& copy = db_->tree_list().ById(id);
    EXPECT_EQ(copy.name, u"Capitals");
    EXPECT_EQ(copy.description, u"x&lt;y") << "already escaped texts pass unchanged";
    EXPECT_EQ(copy.remaining_percent, 42.5);
    ASSERT_EQ(copy.unit_ids.Count(), 3u);
    UnitList units(db_->units());
    db_->units().LoadIds(units, copy.unit_ids);
    ASSERT_EQ(units.Count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(units[i].name, names[i]);
      EXPECT_EQ(units[i].description.size(), 1 + i * 400u);
      EXPECT_EQ(units[i].remaining, static_cast<int32_t>(i));
      EXPECT_EQ(units[i].tree_id, id);
    }
  }
  EXPECT_EQ(db_->unit_list().Count(), 0u) << "the selected tree's list is untouched";
}

// An import reads a file's units again from its bytes, in order and more than once; asked out
// of order, the reader starts over rather than hand out a neighbour.
TEST(KnowledgeTreeFileUnits, GiveWhatParseGivesInAnyOrder) {
  const std::string file = Text(u"T") + Text(u"") + std::string(8, '\0') + Le32(3) + Le32(15) + Le32(3) +
                           Text(u"a<") + Text(u"") + Le32(0) + Text(u"") + Text(u"b") + Le32(1) +
                           Text(u"c") + Text(u"\"c\"") + Le32(2);
  KnowledgeTreeFile parsed;
  std::string problem;
  ASSERT_TRUE(KnowledgeTreeFile::Parse(file, &parsed, &problem)) << problem;
  KnowledgeTreeFileUnits units(file);
  KnowledgeUnit unit;
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 1u, 1u}) {
    units.At(i, unit);
    EXPECT_EQ(unit.name, parsed.units[i].name) << i;
    EXPECT_EQ(unit.description, parsed.units[i].description) << i;
    EXPECT_EQ(unit.remaining, static_cast<int32_t>(i));
  }
  EXPECT_EQ(parsed.units[0].name, u"a&lt;");
}

TEST_F(KnowledgeTreeFileTest, RawMarkupIsEscapedOnImport) {
  const std::string file = Text(u"<b>\"T\"</b>") + Text(u"a&b") + std::string(8, '\0') +
                           Le32(3) + Le32(15) + Le32(1) + Text(u"<script>x</script>") +
                           Text(u"say \"hi\"") + Le32(2);
  int32_t id = db_->ImportTree(Write("markup.knw", file));
  const KnowledgeTree& tree = db_->tree_list().ById(id);
  EXPECT_EQ(tree.name, u"&lt;b&gt;&quot;T&quot;&lt;/b&gt;");
  EXPECT_EQ(tree.description, u"a&b");
  KnowledgeUnit unit;
  db_->units().GetById(tree.unit_ids.At(0), unit);
  EXPECT_EQ(unit.name, u"&lt;script&gt;x&lt;/script&gt;");
  EXPECT_EQ(unit.description, u"say &quot;hi&quot;");
}

struct BadFile {
  const char* name;
  std::string bytes;
  const char* reason;
};
void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class KnowledgeTreeFileRefused : public KnowledgeTreeFileTest,
                                 public ::testing::WithParamInterface<BadFile> {};

TEST_P(KnowledgeTreeFileRefused, AddsNothingAndSaysWhy) {
  const size_t before = StoreSize();
  const uint32_t trees = db_->tree_list().Count();
  try {
    db_->ImportTree(Write("bad.knw", GetParam().bytes));
    FAIL() << "imported";
  } catch (const ErrorMessage& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid knowledge tree file: "), std::string::npos);
    EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
  }
  EXPECT_EQ(StoreSize(), before);
  EXPECT_EQ(db_->tree_list().Count(), trees);
  EXPECT_NE(scope_.Log().find("primary\\DBTeacher\\DBTeacher line 460: Invalid knowledge tree file"),
            std::string::npos);
}

const std::string kOneUnit = kAB32.substr(0, 28) + Le32(1) + Text(u"q") + Text(u"a") + Le32(2);
const BadFile kBadFiles[] = {
    {"Empty", "", "tree name"},
    {"NameLongerThanFile", Le32(1000) + "AB", "tree name"},
    {"HugeNameLength", Le32(-1), "tree name"},
    {"EndsInsideSettings", kAB32.substr(0, 20), "tree settings"},
    {"NoUnitCount", kAB32.substr(0, 28), "unit count"},
    {"CountClaimsMoreThanFileHolds", kAB32.substr(0, 28) + Le32(0x10000000), "claims 268435456 units"},
    {"TruncatedLastUnit", kOneUnit.substr(0, kOneUnit.size() - 1), "unit 1 of 1 runs past"},
    {"SecondUnitMissing", kAB32.substr(0, 28) + Le32(2) + kOneUnit.substr(32), "claims 2 units"},
    {"TrailingBytes", kAB32 + "x", "1 bytes follow"},
    {"NegativeRemaining", kOneUnit.substr(0, kOneUnit.size() - 4) + Le32(-1), "negative"},
    {"NotATreeFileAtAll", "<html><body>hello</body></html>\n", "tree"},
};
INSTANTIATE_TEST_SUITE_P(Cases, KnowledgeTreeFileRefused, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KnowledgeTreeFileTest, UnopenableFilesAreLoggedWithTheirLines) {
  try {
    db_->ImportTree(root_ + "missing.knw");
    FAIL();
  } catch (const ErrorMessage& e) {
    EXPECT_STREQ(e.what(), "Can't open indicated file");
  }
  EXPECT_NE(scope_.Log().find("primary\\DBTeacher\\DBTeacher line 451: Can't open indicated file"),
            std::string::npos);
  KnowledgeTree tree;
  db_->tree_list().Add(tree);
  try {
    db_->ExportTree(0, root_ + "no-such-folder/x.knw");
    FAIL();
  } catch (const ErrorMessage& e) {
    EXPECT_STREQ(e.what(), "Can't open indicated file");
  }
  EXPECT_NE(scope_.Log().find("line 492: Can't open indicated file"), std::string::npos);
}

TEST_F(KnowledgeTreeFileTest, ExportOfATreeWithAMissingUnitLeavesTheOldFileAlone) {
  KnowledgeTree tree;
  int32_t tree_id = db_->tree_list().Add(tree);
  KnowledgeUnit unit;
  unit.tree_id = tree_id;
  db_->AddUnit(unit);
  db_->units().Delete(1);
  const std::string path = Write("old.knw", "previous export");
  EXPECT_THROW(db_->ExportTree(0, path), ErrorMessage);
  EXPECT_EQ(testing::FileBytes(path), "previous export");
}

// An export onto a symbolic link writes the file the link points at and keeps the link; no
// temporary file is left beside either.
TEST_F(KnowledgeTreeFileTest, ExportWritesThroughASymbolicLink) {
  KnowledgeTree tree;
  tree.name = u"Linked";
  db_->tree_list().Add(tree);
  std::filesystem::create_directories(root_ + "real");
  const struct {
    const char* link_target;  // as written in the link
    const char* written;      // the file that must hold the export
  } cases[] = {
      {"real/a.knw", "real/a.knw"},        // relative, target exists
      {"real/new.knw", "real/new.knw"},    // relative, target not there yet
      {"@/real/abs.knw", "real/abs.knw"},  // absolute ("@" is the test folder)
      {"hop.knw", "real/chained.knw"},     // a link to a link
  };
  std::filesystem::create_symlink("real/chained.knw", root_ + "hop.knw");
  Write("real/a.knw", "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link_target);
    std::string target = c.link_target;
    if (target[0] == '@') target = root_ + target.substr(2);
    std::filesystem::remove(root_ + "link.knw");
    std::filesystem::create_symlink(target, root_ + "link.knw");
    db_->ExportTree(0, root_ + "link.knw");
    EXPECT_TRUE(std::filesystem::is_symlink(root_ + "link.knw"));
    KnowledgeTreeFile file;
    std::string problem;
    ASSERT_TRUE(KnowledgeTreeFile::Parse(testing::FileBytes(root_ + c.written), &file, &problem)) << problem;
    EXPECT_EQ(file.tree.name, u"Linked");
  }
  for (const auto& dir : {root_, root_ + "real/"})
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  EXPECT_TRUE(std::filesystem::is_symlink(root_ + "hop.knw"));
}

}  // namespace
}  // namespace quibrel
