// Repair, backups and restore through the built quibrel-store program, the way a user runs them.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "store/DBTeacher.h"
#include "store/KnowledgeTreeFile.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

using Outcome = testing::ProgramOutcome;

class RepairToolTest : public ::testing::Test {
 protected:
  RepairToolTest() {
    std::filesystem::create_directories(dir_.str() + "knowledge/trees");
    std::filesystem::create_directories(dir_.str() + "knowledge/units");
  }
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), {QUIBREL_STORE_TOOL, "--folder", dir_.str()});
    return testing::RunProgram(std::move(args), dir_.str());
  }
  std::string Import(int units) {
    KnowledgeTree tree;
    tree.name = u"words";
    std::vector<KnowledgeUnit> list(static_cast<size_t>(units));
    for (int i = 0; i < units; ++i) list[static_cast<size_t>(i)].name = u"unit " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    dir_.Write("words.knw", KnowledgeTreeFile::Encode(tree, list));
    Outcome o = Run({"import", dir_ / "words.knw"});
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  }
  std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
    return lines;
  }

  testing::TempFolder dir_;
};

TEST_F(RepairToolTest, RepairReportsEachActionAndCheckThenPasses) {
  Import(3);
  testing::Truncate(dir_ / "knowledge/units/xidbata", 16);  // units 2 and 3 lose their slots
  EXPECT_EQ(Run({"check"}).status, 1);
  Outcome repaired = Run({"repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
  // A screenful on the terminal; each record's line in the error log.
  EXPECT_NE(repaired.out.find("units: 3 records kept, 2 of them found without their id-table entries"),
            std::string::npos) << repaired.out;
  EXPECT_NE(repaired.out.find("quibrel-store restore NAME"), std::string::npos) << repaired.out;
  EXPECT_EQ(repaired.out.find("at cluster 1364"), std::string::npos) << repaired.out;
  const std::string log = repaired.err + testing::FileBytes(dir_ / "errorlog.txt");
  EXPECT_NE(log.find("units: record 3 was found at cluster 1364 without its id-table entry and is kept"),
            std::string::npos) << log;
  EXPECT_NE(repaired.out.find("copied the store to " + dir_.str() + "backups/knowledge-before-repair-"), std::string::npos);
  EXPECT_EQ(Run({"check"}).status, 0);
  EXPECT_EQ(Run({"units", "1"}).out, "1\t0\tunit A\n2\t0\tunit B\n3\t0\tunit C\n");
  // The copy the repair kept is listed and can be put back.
  std::vector<std::string> listed = Lines(Run({"backups"}).out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].rfind("knowledge-before-repair-", 0), 0u);
}

TEST_F(RepairToolTest, BackupsTakenListedAndRestoredEndToEnd) {
  Import(1);
  EXPECT_EQ(Run({"backups"}).out, "");
  Outcome taken = Run({"backup"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  const std::string first = Lines(taken.out).at(0);
  EXPECT_EQ(first.rfind("knowledge-", 0), 0u) << taken.out;
  EXPECT_EQ(Run({"backup"}).out, "unchanged\n");

  dir_.Write("backups/junk name", "x");
  dir_.Write("backups/knowledge-2026-01-01-00000/x", "x");
  for (const std::string& bad : {std::string("knowledge-2026-01-01-000000"), std::string("../knowledge"),
                                 "../backups/" + first, first + "/..", std::string("junk name")}) {
    Outcome refused = Run({"restore", bad});
    EXPECT_EQ(refused.status, 1) << bad;
    EXPECT_NE(refused.err.find("There is no backup named \"" + bad + "\""), std::string::npos) << refused.err;
  }

  Import(2);
  Outcome listed = Run({"backups"});
  EXPECT_EQ(listed.out, first + "\tsound\t1\t1\n");
  EXPECT_NE(listed.err.find("not a backup, left alone: " + dir_.str() + "backups/junk name"), std::string::npos) << listed.err;

  Outcome restored = Run({"restore", first});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("the replaced store was backed up as knowledge-"), std::string::npos);
  EXPECT_EQ(Run({"trees"}).out, "1\t0\t1\twords\n");
  EXPECT_EQ(Run({"check"}).status, 0);
  std::vector<std::string> after = Lines(Run({"backups"}).out);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(Run({"restore", after[1].substr(0, after[1].find('\t'))}).status, 0);
  EXPECT_EQ(Run({"trees"}).out, "1\t0\t1\twords\n2\t0\t2\twords\n") << "the replaced store came back";

  // A damaged copy is refused with its damage named, and the store stays as it is.
  testing::PatchI32(dir_ / ("backups/" + first + "/units/fs"), 8, 1 << 30);
  testing::PatchI32(dir_ / ("backups/" + first + "/units/fs"), 12, 1000);
  Outcome damaged = Run({"restore", first});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("is damaged and was not restored:\n  units: object 1"), std::string::npos) << damaged.err;
  EXPECT_EQ(Lines(Run({"trees"}).out).size(), 2u);
  EXPECT_EQ(dir_.Read("backups/junk name"), "x");

  EXPECT_EQ(Run({"restore"}).status, 2);
  EXPECT_EQ(Run({"backups", "x"}).status, 2);
}

}  // namespace
}  // namespace quibrel
