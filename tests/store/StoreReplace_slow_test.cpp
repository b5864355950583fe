// Repair and restore put new folders in the store's place while other programs hold it open: an
// import reading its file, a trainer answering. Whatever those report as done must be in the
// live store afterwards (or, for work a restore replaced, in the copy the restore kept of it).

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "store/KnowledgeTreeFile.h"
#include "store/StoreCheck.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

class StoreReplaceTest : public ::testing::Test {
 protected:
  StoreReplaceTest() {
    std::filesystem::create_directories(dir_.str() + "knowledge/trees");
    std::filesystem::create_directories(dir_.str() + "knowledge/units");
  }

  std::vector<std::string> Tool(std::vector<std::string> args) const {
    args.insert(args.begin(), {QUIBREL_STORE_TOOL, "--folder", dir_.str()});
    return args;
  }
  testing::ProgramOutcome Run(std::vector<std::string> args) const {
    return testing::RunProgram(Tool(std::move(args)), dir_.str());
  }

  // A tree of `units` units, each still needed `remaining` times, imported by the tool.
  int32_t ImportTree(int units, int remaining) {
    KnowledgeTree tree;
    tree.name = u"words";
    std::vector<KnowledgeUnit> list(static_cast<size_t>(units));
    for (int i = 0; i < units; ++i) {
      list[static_cast<size_t>(i)].name = u"word " + ToWide(std::to_string(i));
      list[static_cast<size_t>(i)].remaining = remaining;
    }
    dir_.Write("tree.knw", KnowledgeTreeFile::Encode(tree, list));
    const testing::ProgramOutcome imported = Run({"import", dir_ / "tree.knw"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    return std::atoi(imported.out.c_str());
  }
  // A routine copy of the store as it is now; its name.
  std::string Backup() {
    const testing::ProgramOutcome taken = Run({"backup"});
    EXPECT_EQ(taken.status, 0) << taken.err;
    return taken.out.substr(0, taken.out.find('\n'));
  }
  // The replacing command of a case: "repair", or "restore" of `backup`.
  std::vector<std::string> Replacing(const std::string& command, const std::string& backup) const {
    return command == "repair" ? std::vector<std::string>{"repair"} : std::vector<std::string>{"restore", backup};
  }

  // Store files this process holds open that are no longer in any folder. (The path /proc shows
  // is the one the file was opened by, so a lock file linked into the new folder may show as
  // deleted while it is not.)
  std::vector<std::string> DeletedOpenFiles() const {
    std::vector<std::string> deleted;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      struct stat st {};
      if (!ec && target.rfind(dir_.path().string(), 0) == 0 && ::stat(entry.path().c_str(), &st) == 0 &&
          st.st_nlink == 0)
        deleted.push_back(target);
    }
    return deleted;
  }

  // The trees of the store at `program_folder` by id: their unit counts.
  static std::map<int32_t, uint32_t> TreesOf(const std::string& program_folder) {
    DBTeacher db(0, program_folder, std::make_shared<TeachingFlags>());
    std::map<int32_t, uint32_t> trees;
    for (uint32_t i = 0; i < db.tree_list().Count(); ++i)
      trees[db.tree_list()[i].id] = db.tree_list()[i].unit_ids.Count();
    return trees;
  }

  testing::ProgramFolderScope scope_;
  const testing::TempFolder& dir_ = scope_.folder();
};

// The trainer side: after another program replaced the store, the next answer and the next new
// unit go into the files now in place, the tree still selected by its id.
TEST_F(StoreReplaceTest, TheNextWriteAfterARepairOrRestoreLandsInTheLiveStore) {
  for (const std::string command : {"repair", "restore"}) {
    SCOPED_TRACE(command);
    std::filesystem::remove_all(dir_ / "knowledge/trees");
    std::filesystem::remove_all(dir_ / "knowledge/units");
    std::filesystem::create_directories(dir_.str() + "knowledge/trees");
    std::filesystem::create_directories(dir_.str() + "knowledge/units");
    const int32_t tree = ImportTree(5, 3);
    const std::string backup = Backup();

    DBTeacher db(0, dir_.str(), std::make_shared<TeachingFlags>(), 5000);
    db.SelectTree(tree);
    const int32_t first = db.unit_list()[0].id;
    const testing::ProgramOutcome replaced = Run(Replacing(command, backup));
    ASSERT_EQ(replaced.status, 0) << replaced.out << replaced.err;

    db.AnswerCorrect(first);
    KnowledgeUnit unit;
    unit.tree_id = tree;
    unit.name = u"added after";
    const int32_t added = db.AddUnit(unit);
    EXPECT_EQ(db.tree_list()[static_cast<uint32_t>(db.current_tree())].id, tree);
    EXPECT_EQ(DeletedOpenFiles(), std::vector<std::string>{});

    DBTeacher fresh(0, dir_.str(), std::make_shared<TeachingFlags>());
    fresh.SelectTree(tree);
    EXPECT_EQ(fresh.unit_list().ById(first).remaining, 2);
    EXPECT_EQ(fresh.unit_list().ById(added).name, u"added after");
    EXPECT_EQ(CheckKnowledge(dir_.str()), std::vector<std::string>{});
  }
}

// An import reading a long table while a repair or a restore runs: when it reports its tree, the
// tree is in the live store, or in the copy the restore kept of the store it replaced.
TEST_F(StoreReplaceTest, AnImportBesideARepairOrRestoreIsNeverLost) {
  constexpr int kRows = 12000;
  ImportTree(3, 1);
  const std::string backup = Backup();
  std::string table;
  for (int i = 0; i < kRows; ++i) table += "question " + std::to_string(i) + ",answer " + std::to_string(i) + ",2\n";
  dir_.Write("long.csv", table);

  int reported = 0;
  for (const std::string command : {"repair", "restore"})
    for (int delay_ms : {0, 25}) {
      SCOPED_TRACE(command + " after " + std::to_string(delay_ms) + " ms");
      const pid_t import = testing::StartProgram(Tool({"import", dir_ / "long.csv"}), dir_ / "import-out.txt");
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      const testing::ProgramOutcome replaced = Run(Replacing(command, backup));
      const int import_status = testing::WaitProgram(import);
      const std::string import_out = dir_.Read("import-out.txt");
      ASSERT_EQ(replaced.status, 0) << replaced.out << replaced.err;
      if (import_status != 0) {
        // Refused while the other held the store past the wait: nothing to keep.
        EXPECT_NE(import_out.find("in use"), std::string::npos) << import_out;
        continue;
      }
      ++reported;
      const int32_t id = std::atoi(import_out.c_str());
      ASSERT_GT(id, 0) << import_out;
      std::map<int32_t, uint32_t> live = TreesOf(dir_.str());
      if (live.count(id) == 0 && command == "restore") {
        // Finished before the restore began: the restore's copy of the replaced store holds it.
        const std::string marker = "backed up as ";
        const size_t at = replaced.out.find(marker);
        ASSERT_NE(at, std::string::npos) << replaced.out;
        const std::string saved = replaced.out.substr(at + marker.size(), replaced.out.find('\n', at) - at - marker.size());
        testing::TempFolder copy;
        std::filesystem::copy(dir_ / ("backups/" + saved), copy / "knowledge", std::filesystem::copy_options::recursive);
        live = TreesOf(copy.str());
      }
      ASSERT_EQ(live.count(id), 1u) << "tree " << id << " reported by the import is gone";
      EXPECT_EQ(live[id], static_cast<uint32_t>(kRows));
      EXPECT_EQ(CheckKnowledge(dir_.str()), std::vector<std::string>{});
    }
  EXPECT_GT(reported, 0) << "no import finished: the case showed nothing";
}

// The trainer answering in a loop while a restore and then a repair run as other processes:
// every answer given after the restore had ended is in the store afterwards.
TEST_F(StoreReplaceTest, AnswersBesideARestoreAndARepairAreKept) {
  constexpr int kUnits = 400;
  const int32_t tree = ImportTree(kUnits, 5);
  const std::string backup = Backup();

  DBTeacher db(0, dir_.str(), std::make_shared<TeachingFlags>(), 5000);
  db.SelectTree(tree);
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < db.unit_list().Count(); ++i) ids.push_back(db.unit_list()[i].id);

  pid_t running = testing::StartProgram(Tool({"restore", backup}), dir_ / "restore-out.txt");
  bool repair_started = false;
  size_t kept_from = ids.size();  // answers from here on must all be kept
  size_t next = 0;
  for (; next < ids.size() && (running != 0 || next < kept_from + 20); ++next) {
    if (running != 0) {
      const int status = testing::WaitProgram(running, false);
      if (status != -2) {
        ASSERT_EQ(status, 0) << dir_.Read(repair_started ? "repair-out.txt" : "restore-out.txt");
        if (!repair_started) {
          kept_from = next;
          running = testing::StartProgram(Tool({"repair"}), dir_ / "repair-out.txt");
          repair_started = true;
        } else {
          running = 0;
        }
      }
    }
    db.AnswerCorrect(ids[next]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (running != 0) {
    ASSERT_EQ(testing::WaitProgram(running), 0);
  }
  ASSERT_LE(kept_from + 20, next) << "the answers ran out before the other programs ended";
  EXPECT_EQ(DeletedOpenFiles(), std::vector<std::string>{});

  DBTeacher fresh(0, dir_.str(), std::make_shared<TeachingFlags>());
  fresh.SelectTree(tree);
  for (size_t i = kept_from; i < next; ++i) EXPECT_EQ(fresh.unit_list().ById(ids[i]).remaining, 4) << "answer " << i;
  for (size_t i = next; i < ids.size(); ++i) EXPECT_EQ(fresh.unit_list().ById(ids[i]).remaining, 5);
  EXPECT_EQ(CheckKnowledge(dir_.str()), std::vector<std::string>{});
}

}  // namespace
}  // namespace quibrel
