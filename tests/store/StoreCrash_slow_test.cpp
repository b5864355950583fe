// Kills a process at random moments during long runs of imports and answers, then reopens the
// store: every operation the process had finished must be there, the store must open, and the
// checker must name whatever the killed operation left half done.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "base/XFunc.h"
#include "store/DBTeacher.h"
#include "store/KnowledgeTreeFile.h"
#include "store/StoreCheck.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

constexpr int kRounds = 40;
constexpr int kUnitsPerImport = 40;

// Appends one journal line with a single write, so a kill never leaves half a line.
void Journal(int fd, const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
}

[[noreturn]] void Worker(const std::string& root, const std::string& journal, const std::string& knw,
                         unsigned seed) {
  int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0644);
  std::mt19937 rng(seed);
  try {
    DBTeacher db(0, root, std::make_shared<TeachingFlags>());
    for (int i = 0;; ++i) {
      if (db.tree_list().Empty() || rng() % 4 == 0) {
        Journal(fd, "B import");
        int32_t id = db.ImportTree(knw);
        Journal(fd, "E import " + std::to_string(id));
        continue;
      }
      const KnowledgeTree& tree = db.tree_list()[rng() % db.tree_list().Count()];
      db.SelectTree(tree.id);
      if (db.unit_list().Empty()) continue;
      const int32_t unit = db.unit_list()[rng() % db.unit_list().Count()].id;
      const bool correct = rng() % 2 == 0;
      // The value before and the value the answer leaves: a kill inside the answer may keep
      // either, and nothing else.
      const int32_t before = db.unit_list().ById(unit).remaining;
      const int32_t after = correct ? (before > 0 ? before - 1 : before) : before + 1;
      Journal(fd, "B answer " + std::to_string(unit) + " " + std::to_string(before) + " " +
                      std::to_string(after));
      if (correct) {
        db.AnswerCorrect(unit);
      } else {
        db.AnswerWrong(unit);
      }
      Journal(fd, "E answer " + std::to_string(unit) + " " +
                      std::to_string(db.unit_list().ById(unit).remaining));
    }
  } catch (const std::exception& e) {
    Journal(fd, std::string("X ") + e.what());
  }
  _exit(3);
}

TEST(StoreCrash, FinishedOperationsSurviveAKillAtAnyMoment) {
  testing::ProgramFolderScope scope;
  const std::string root = scope.folder().str();
  std::filesystem::create_directories(root + "knowledge/trees");
  std::filesystem::create_directories(root + "knowledge/units");
  std::vector<KnowledgeUnit> units(kUnitsPerImport);
  for (int i = 0; i < kUnitsPerImport; ++i) {
    units[static_cast<size_t>(i)].name = u"q" + ToWide(std::to_string(i));
    units[static_cast<size_t>(i)].description = std::u16string(static_cast<size_t>(i * 17), u'd');
    units[static_cast<size_t>(i)].remaining = 2;
  }
  KnowledgeTree tree;
  tree.name = u"crash";
  scope.folder().Write("tree.knw", KnowledgeTreeFile::Encode(tree, units));

  std::mt19937 rng(20261215);
  // unit -> the value its last finished answer left, or the two values an answer cut short by
  // the kill may have left
  std::map<int32_t, std::set<int32_t>> remaining;
  std::set<int32_t> imported;
  int torn_rounds = 0;
  std::set<std::string> known_problems;
  for (int round = 0; round < kRounds; ++round) {
    const std::string journal = root + "journal.txt";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) Worker(root, journal, root + "tree.knw", static_cast<unsigned>(round));
    ::usleep(2000 + rng() % 60000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the worker stopped by itself: " << scope.folder().Read("journal.txt");

    // What finished, and what was in flight when the kill came.
    std::istringstream lines(scope.folder().Read("journal.txt"));
    std::string kind, what;
    int32_t in_flight_unit = -1, in_flight_before = 0, in_flight_after = 0;
    bool import_in_flight = false;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      words >> kind >> what;
      if (kind == "X") FAIL() << line;
      if (kind == "B" && what == "import") import_in_flight = true;
      if (kind == "E" && what == "import") {
        int32_t id;
        words >> id;
        imported.insert(id);
        import_in_flight = false;
      }
      if (kind == "B" && what == "answer") words >> in_flight_unit >> in_flight_before >> in_flight_after;
      if (kind == "E" && what == "answer") {
        int32_t unit, value;
        words >> unit >> value;
        remaining[unit] = {value};
        in_flight_unit = -1;
      }
    }
    if (in_flight_unit != -1) remaining[in_flight_unit] = {in_flight_before, in_flight_after};

    DBTeacher db(0, root, std::make_shared<TeachingFlags>());  // the store opens
    for (int32_t id : imported) {
      const KnowledgeTree& t = db.tree_list().ById(id);
      ASSERT_EQ(t.unit_ids.Count(), static_cast<uint32_t>(kUnitsPerImport)) << "tree " << id;
      db.SelectTree(id);
      ASSERT_EQ(db.unit_list().Count(), static_cast<uint32_t>(kUnitsPerImport)) << "tree " << id;
      for (uint32_t i = 0; i < db.unit_list().Count(); ++i) {
        const KnowledgeUnit& u = db.unit_list()[i];
        EXPECT_EQ(u.name, units[i].name);
        auto known = remaining.find(u.id);
        if (known != remaining.end()) {
          EXPECT_TRUE(known->second.count(u.remaining))
              << "unit " << u.id << " needs " << u.remaining << " answers, which no answer left";
        }
      }
    }
    // Damage a killed operation left stays named in later rounds; only new names count here.
    std::set<std::string> problems;
    for (std::string& p : CheckKnowledge(root)) problems.insert(std::move(p));
    std::vector<std::string> fresh;
    for (const std::string& p : problems)
      if (!known_problems.count(p)) fresh.push_back(p);
    if (!fresh.empty()) {
      ++torn_rounds;
      // Only what the killed operation was doing may be half done.
      std::string named;
      for (const std::string& p : fresh) named += p + "\n";
      EXPECT_TRUE(import_in_flight || in_flight_unit != -1)
          << named << scope.folder().Read("journal.txt");
      std::cout << "round " << round << ": check names " << fresh.size()
                << " new problem(s), first: " << fresh.front() << "\n";
    }
    known_problems = std::move(problems);
  }
  std::cout << imported.size() << " imports and " << remaining.size()
            << " answered units survived; rounds with a half-done operation: " << torn_rounds << "\n";
  EXPECT_GT(imported.size(), 0u);
}

}  // namespace
}  // namespace quibrel
