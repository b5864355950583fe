// quibrel-store [--folder DIR] COMMAND ...
//
// Lists, imports, exports and checks the knowledge stores of a program folder (DIR, by default
// the folder of this executable). Exit status: 0 success (check: clean), 1 failure (check:
// damaged), 2 usage error.
//
// The store is shared with a running trainer: every command takes the store's lock (shared to
// read, exclusive to import), waits for it a short while, and otherwise refuses with a message
// and exit status 1, having changed nothing.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/ErrorLog.h"
#include "base/XFunc.h"
#include "store/DBTeacher.h"
#include "base/Errors.h"
#include "store/StoreCheck.h"
#include "store/StoreLock.h"

namespace {

constexpr int kUsage = 2;
constexpr int kFailure = 1;
// How long a command waits for a writer (the trainer saving an answer, another import).
constexpr int kLockWaitMs = 3000;

const char kUsageText[] =
    "usage: quibrel-store [--folder DIR] COMMAND ...\n"
    "  trees                  list the trees: id, learned %, units, name\n"
    "  units TREE_ID          list a tree's units: id, remaining, name\n"
    "  import FILE            import a .knw file as a new tree; prints its id\n"
    "  export TREE_ID FILE    write a tree as a .knw file\n"
    "  check                  verify both stores; exit 1 when damaged\n";

int Usage(const std::string& why) {
  std::cerr << "quibrel-store: " << why << "\n" << kUsageText;
  return kUsage;
}

// A positive decimal id, or 0 when the text is not one.
int32_t ParseId(const std::string& text) {
  if (text.empty() || text.size() > 10) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  long long v = std::stoll(text);
  return (v > 0 && v <= 2147483647) ? static_cast<int32_t>(v) : 0;
}

int Run(const std::vector<std::string>& args) {
  using namespace quibrel;
  const std::string& command = args[0];
  if (command == "check") {
    StoreLock lock(ProgramFolder() + "knowledge");
    if (!lock.Acquire(StoreLock::Kind::kShared, kLockWaitMs))
      throw ErrorMessage("The knowledge store is in use by another program (writing); try again when it has finished");
    std::vector<std::string> problems = CheckKnowledge(ProgramFolder());
    for (const std::string& p : problems) std::cout << p << "\n";
    return problems.empty() ? 0 : kFailure;
  }
  DBTeacher db(0, {}, TeachingFlags::Process(), kLockWaitMs);
  if (command == "trees") {
    TreeList& trees = db.tree_list();
    for (uint32_t i = 0; i < trees.Count(); ++i) {
      const KnowledgeTree& t = trees[i];
      std::cout << t.id << '\t' << t.LearnedPercent() << '\t' << t.unit_ids.Count() << '\t'
                << ToNarrow(t.name) << "\n";
    }
  } else if (command == "units") {
    db.SelectTree(ParseId(args[1]));
    UnitList& units = db.unit_list();
    for (uint32_t i = 0; i < units.Count(); ++i) {
      const KnowledgeUnit& u = units[i];
      std::cout << u.id << '\t' << u.remaining << '\t' << ToNarrow(u.name) << "\n";
    }
  } else if (command == "import") {
    std::cout << db.ImportTree(args[1]) << "\n";
  } else if (command == "export") {
    db.ExportTree(db.tree_list().IndexOf(ParseId(args[1])), args[2]);
  }
  std::cout.flush();
  return std::cout ? 0 : kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string folder = quibrel::ExecutableFolder();
  if (!args.empty() && args[0] == "--folder") {
    if (args.size() < 2 || args[1].empty()) return Usage("--folder needs a folder");
    folder = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage("no command");
  struct Shape {
    const char* name;
    size_t count;
    int id_at;  // index of an id argument, -1 for none
  };
  static const Shape kShapes[] = {{"trees", 1, -1}, {"units", 2, 1}, {"import", 2, -1},
                                  {"export", 3, 1}, {"check", 1, -1}};
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes)
    if (args[0] == s.name) shape = &s;
  if (!shape) return Usage("unknown command '" + args[0] + "'");
  if (args.size() != shape->count) return Usage("wrong number of arguments for " + args[0]);
  if (shape->id_at >= 0 && ParseId(args[static_cast<size_t>(shape->id_at)]) == 0)
    return Usage("'" + args[static_cast<size_t>(shape->id_at)] + "' is not a tree id");

  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::cerr << "quibrel-store: no such folder: " << folder << "\n";
    return kFailure;
  }
  quibrel::SetProgramFolder(folder);
  try {
    return Run(args);
  } catch (const std::exception& e) {
    std::cerr << "quibrel-store: " << e.what() << "\n";
    return kFailure;
  }
}
