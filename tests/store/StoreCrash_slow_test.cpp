// Kills a process at random moments during long runs of imports, answers and edits, then reopens
// the store: it must open and check clean, every operation the process had finished must be
// there, and an import cut short must be gone whole.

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

#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "store/KnowledgeTreeFile.h"
#include "store/StoreCheck.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

constexpr int kRounds = 100;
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
      if (rng() % 5 == 0) {
        // An edit: a new unit, long enough to take more than one cluster now and then.
        KnowledgeUnit unit;
        unit.tree_id = tree.id;
        unit.name = u"added";
        unit.description = std::u16string(rng() % 600, u'e');
        Journal(fd, "B add " + std::to_string(tree.id));
        const int32_t id = db.AddUnit(unit);
        Journal(fd, "E add " + std::to_string(tree.id) + " " + std::to_string(id));
        continue;
      }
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
  std::map<int32_t, std::set<int32_t>> added;  // tree -> units added to it
  int cut_imports = 0, cut_answers = 0;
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
      if (kind == "E" && what == "add") {
        int32_t tree_id, unit;
        words >> tree_id >> unit;
        added[tree_id].insert(unit);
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
    cut_imports += import_in_flight;
    cut_answers += in_flight_unit != -1;

    DBTeacher db(0, root, std::make_shared<TeachingFlags>());  // the store opens, undoing a cut import
    const std::vector<std::string> problems = CheckKnowledge(root);
    ASSERT_TRUE(problems.empty()) << "round " << round << (import_in_flight ? " (import cut)" : "") << ": "
                                  << problems.front() << "\n" << scope.folder().Read("journal.txt");
    for (uint32_t t = 0; t < db.tree_list().Count(); ++t) {
      const KnowledgeTree& tree = db.tree_list()[t];
      // A tree is whole or absent: an import cut short leaves nothing, or it finished just
      // before the kill and is whole.
      if (!imported.count(tree.id)) {
        ASSERT_TRUE(import_in_flight) << "tree " << tree.id << " came from nowhere";
        ASSERT_EQ(tree.unit_ids.Count(), static_cast<uint32_t>(kUnitsPerImport)) << "a cut import left tree " << tree.id;
        imported.insert(tree.id);
      }
      db.SelectTree(tree.id);
      const uint32_t extra = static_cast<uint32_t>(added[tree.id].size());
      ASSERT_GE(db.unit_list().Count(), kUnitsPerImport + extra) << "tree " << tree.id;
      for (uint32_t i = 0; i < kUnitsPerImport; ++i) {
        const KnowledgeUnit& u = db.unit_list()[i];
        EXPECT_EQ(u.name, units[i].name);
        auto known = remaining.find(u.id);
        if (known != remaining.end()) {
          EXPECT_TRUE(known->second.count(u.remaining))
              << "unit " << u.id << " needs " << u.remaining << " answers, which no answer left";
        }
      }
      for (int32_t id : added[tree.id]) EXPECT_NO_THROW(db.unit_list().ById(id)) << "added unit " << id;
    }
    for (int32_t id : imported) EXPECT_NO_THROW(db.tree_list().ById(id)) << "finished import " << id;
  }
  std::cout << imported.size() << " imports and " << remaining.size() << " answered units survived; kills inside an import: "
            << cut_imports << ", inside an answer: " << cut_answers << "\n";
  EXPECT_GT(imported.size(), 0u);
}

}  // namespace
}  // namespace quibrel
