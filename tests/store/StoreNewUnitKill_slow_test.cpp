// A process adding units is killed at random moments. A new unit and the tree record that lists
// it go in together or not at all: after each kill the store opens, checks clean, and the tree
// lists exactly the units that exist, every finished addition among them.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "store/StoreCheck.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

constexpr int kRounds = 25;
// Enough units that the tree's record spans a few dozen clusters, which a rewrite cut short tears.
constexpr int kUnits = 3000;

[[noreturn]] void AddUnitsForever(const std::string& root, int32_t tree_id, const std::string& journal, unsigned seed) {
  const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0644);
  std::mt19937 rng(seed);
  try {
    DBTeacher db(0, root, std::make_shared<TeachingFlags>());
    db.SelectTree(tree_id);
    for (;;) {
      KnowledgeUnit unit;
      unit.tree_id = tree_id;
      unit.name = u"added";
      unit.description = std::u16string(rng() % 900, u'x');  // one cluster or several
      const std::string line = std::to_string(db.AddUnit(unit)) + "\n";
      (void)!::write(fd, line.data(), line.size());
    }
  } catch (const std::exception& e) {
    const std::string line = std::string("X ") + e.what() + "\n";
    (void)!::write(fd, line.data(), line.size());
  }
  _exit(3);
}

// Opens the store (which undoes an addition cut short): it checks clean, and the tree lists
// exactly the units there are, each once, every finished addition among them.
void ExpectWhole(const std::string& root, int32_t tree_id, const std::set<int32_t>& finished) {
  DBTeacher db(0, root, std::make_shared<TeachingFlags>());
  const std::vector<std::string> problems = CheckKnowledge(root);
  ASSERT_TRUE(problems.empty()) << problems.front();
  ASSERT_EQ(db.skipped_trees(), std::vector<int32_t>{});
  const KnowledgeTree& tree = db.tree_list().ById(tree_id);
  const std::set<int32_t> listed(tree.unit_ids.begin(), tree.unit_ids.end());
  ASSERT_EQ(listed.size(), tree.unit_ids.Count()) << "a unit listed twice";
  UnitList all(db.units());
  db.units().LoadAll(all);
  std::set<int32_t> stored;
  for (uint32_t i = 0; i < all.Count(); ++i) {
    if (all[i].tree_id == tree_id) stored.insert(all[i].id);
  }
  ASSERT_EQ(listed, stored) << "the tree and its units disagree";
  for (int32_t id : finished) ASSERT_TRUE(stored.count(id)) << "finished unit " << id << " lost";
}

TEST(StoreNewUnitKill, TheUnitAndItsTreeGoInTogether) {
  testing::ProgramFolderScope scope;
  const std::string root = scope.folder().str();
  std::filesystem::create_directories(root + "knowledge/trees");
  std::filesystem::create_directories(root + "knowledge/units");
  int32_t tree_id = 0;
  {
    KnowledgeTreeFile file;
    file.tree.name = u"tree";
    file.units.resize(kUnits);
    for (int i = 0; i < kUnits; ++i) file.units[static_cast<size_t>(i)].name = u"u" + ToWide(std::to_string(i));
    DBTeacher db(0, root, std::make_shared<TeachingFlags>());
    tree_id = db.ImportParsedTree(file);
  }

  std::mt19937 rng(20261216);
  std::set<int32_t> finished;
  for (int round = 0; round < kRounds; ++round) {
    const std::string journal = root + "journal.txt";
    scope.folder().Write("journal.txt", "");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) AddUnitsForever(root, tree_id, journal, static_cast<unsigned>(round));
    // Killed once it is adding, a random moment after a new unit took its id: the tree's
    // rewrite and the commit come right after, far quicker than flushing the intent record
    // before them, where a kill at a random time would almost always land.
    for (int wait = 0; wait < 5000 && std::filesystem::file_size(journal) == 0; ++wait) ::usleep(1000);
    const std::string ids = root + "knowledge/units/xidbata";
    const auto before = std::filesystem::file_size(ids);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::filesystem::file_size(ids) == before && std::chrono::steady_clock::now() < give_up) {
    }
    const auto kill_at = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 200);
    while (std::chrono::steady_clock::now() < kill_at) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << scope.folder().Read("journal.txt");
    std::istringstream lines(scope.folder().Read("journal.txt"));
    for (std::string line; std::getline(lines, line);) {
      ASSERT_NE(line[0], 'X') << line;
      finished.insert(std::atoi(line.c_str()));
    }

    ASSERT_NO_FATAL_FAILURE(ExpectWhole(root, tree_id, finished)) << "round " << round;
  }
  EXPECT_GT(finished.size(), 0u) << "no unit was ever added: the rounds showed nothing";
}

// The kill at the worst moment, every time: in the middle of the tree's rewrite, when it first
// needs a cluster more. A size limit on the files kills the process (SIGXFSZ, no cleanup, as a
// kill -9) at the write that would grow the trees' cluster file; the other files stay below it,
// as a few thousand empty trees make the trees' files the largest.
TEST(StoreNewUnitKill, AKillInsideTheTreesRewriteUndoesBoth) {
  testing::ProgramFolderScope scope;
  const std::string root = scope.folder().str();
  std::filesystem::create_directories(root + "knowledge/trees");
  std::filesystem::create_directories(root + "knowledge/units");
  int32_t tree_id = 0;
  {
    std::vector<KnowledgeTreeFile> files(3000);
    files[0].units.resize(200);
    DBTeacher db(0, root, std::make_shared<TeachingFlags>());
    tree_id = db.ImportParsedTrees(files).front();
  }
  const auto limit = std::filesystem::file_size(root + "knowledge/trees/fs");
  ASSERT_GT(limit, std::filesystem::file_size(root + "knowledge/units/fs") + (1u << 16));
  const std::string journal = root + "journal.txt";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const struct rlimit no_core = {0, 0}, size = {limit, limit};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &size);
    AddUnitsForever(root, tree_id, journal, 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << scope.folder().Read("journal.txt");
  ASSERT_TRUE(std::filesystem::exists(root + "knowledge/intent")) << "killed outside an addition";
  std::set<int32_t> finished;
  std::istringstream lines(scope.folder().Read("journal.txt"));
  for (std::string line; std::getline(lines, line);) finished.insert(std::atoi(line.c_str()));
  ASSERT_GT(finished.size(), 0u);
  ExpectWhole(root, tree_id, finished);
}

}  // namespace
}  // namespace quibrel
