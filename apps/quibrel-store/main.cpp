// quibrel-store [--folder DIR] COMMAND ...
//
// Lists, imports, exports, checks, repairs, backs up and restores the knowledge store the
// trainer of a program folder uses (DIR, by default the folder of this executable): the one inside
// it when it is self-contained, else the user's own (see base/DataFolders.h). Exit status: 0
// success (check: clean; repair: check passes afterwards), 1 failure (check: damaged), 2 usage
// error.
//
// The store is shared with a running trainer: every command takes the store's lock (shared to
// read, exclusive to write), waits for it a short while, and otherwise refuses with a message
// and exit status 1, having changed nothing.


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/Refusal.h"
#include "base/TextConversion.h"
#include "decks/DeckImport.h"
#include "decks/DeckPreview.h"
#include "decks/DeckStore.h"
#include "decks/RegularFile.h"
#include "decks/TableExport.h"
#include "html/PageText.h"
#include "store/DBTeacher.h"
#include "store/StoreBackups.h"
#include "store/StoreCheck.h"
#include "store/StoreLock.h"
#include "store/StoreRepair.h"
#include "sync/Journal.h"
#include "sync/JournalFormat.h"
#include "sync/StoreReplica.h"
#include "sync/SyncEngine.h"

namespace {

constexpr int kUsage = 2;
constexpr int kFailure = 1;
// How long a command waits for a writer (the trainer saving an answer, another import).
constexpr int kLockWaitMs = 3000;

// The store's lock for one command; refused when another program keeps it past the wait.
std::unique_ptr<quibrel::StoreLock> TakeLock(quibrel::StoreLock::Kind kind) {
  auto lock = std::make_unique<quibrel::StoreLock>(quibrel::Folders().data + "knowledge");
  if (!lock->Acquire(kind, kLockWaitMs))
    throw quibrel::ErrorMessage(
        "The knowledge store is in use by another program; try again when it has finished");
  return lock;
}
// Rows of each tree a dry run shows.
constexpr size_t kPreviewRows = 10;

// A stored text as it was typed, on one line a script can split at tabs: entities decoded, then
// backslash, tab, line break and carriage return written "\\", "\t", "\n" and "\r".
std::string ListedText(const std::u16string& stored) {
  const std::string typed = quibrel::ToNarrow(quibrel::html::Shown(stored));
  std::string line;
  line.reserve(typed.size());
  for (char c : typed) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line += c;
    }
  }
  return line;
}

const char kUsageText[] =
    "usage: quibrel-store [--folder DIR] COMMAND ...\n"
    "Works on the knowledge store the trainer in DIR (default: this program's folder) uses.\n"
    "\n"
    "  trees                  list the trees: id, learned %, units, name\n"
    "  units TREE_ID          list a tree's units: id, remaining, name\n"
    "                         (names as typed; \\t, \\n and \\\\ stand for tab, line break\n"
    "                         and backslash, so each line is one record)\n"
    "  import [--dry-run] [--header|--no-header] [--html|--no-html] [--languages Q,A] FILE\n"
    "                         import a .knw file, a table (.csv, .tsv, .txt), a .kvtml file or a\n"
    "                         deck package (.apkg, .colpkg): one new tree per deck; prints the new\n"
    "                         ids. --dry-run prints what would be imported and writes nothing.\n"
    "                         A table's first row is left out when it looks like a header\n"
    "                         (--header / --no-header decide), and its fields are read as HTML\n"
    "                         when most look like markup (--html / --no-html decide). A .kvtml\n"
    "                         file's languages Q and A (numbered from 1) ask and answer;\n"
    "                         by default the first two\n"
    "  export TREE_ID FILE    write a tree as a .knw file, as a table when FILE ends in .csv,\n"
    "                         .tsv or .txt (question, answer, count still needed; .txt is\n"
    "                         tab-separated), or as a vocabulary file when it ends in .kvtml\n"
    "                         (one entry per unit, line breaks kept; no counts)\n"
    "  check                  verify both stores; exit 1 when damaged (an interrupted change\n"
    "                         is named, not counted as damage)\n"
    "  repair                 copy the stores aside, then rebuild them from every readable\n"
    "                         record; prints a summary, each action goes to the error log\n"
    "  backup                 copy the stores to the backups folder when they changed\n"
    "                         since the last copy, and drop copies no longer kept\n"
    "  backups                list the backups kept beside the stores, oldest first: name,\n"
    "                         sound or damaged, trees, units\n"
    "  restore NAME           put backup NAME back, after backing up the current stores\n"
    "  sync FOLDER            merge once with the other computers' journals in FOLDER (a folder\n"
    "                         Syncthing or Nextcloud keeps equal) and send this store's changes;\n"
    "                         prints each computer and its events; exit 1 when a journal or the\n"
    "                         folder had a problem (named on standard error)\n"
    "  answer UNIT_ID right|wrong [FOLDER]\n"
    "                         record an answer as the trainer does: the unit needs one less\n"
    "                         (right) or one more (wrong); with the sync FOLDER the answer also\n"
    "                         goes to this computer's journal there, so that answers given on two\n"
    "                         computers both count (the unit must have been synced before)\n"
    "  edit UNIT_ID name|description TEXT\n"
    "                         replace a unit's name or description with TEXT as typed\n"
    "  history UNIT_ID FOLDER every text the unit has held on any computer, oldest first, as the\n"
    "                         journals in the sync FOLDER tell them: milliseconds since 1970,\n"
    "                         computer, field, text; changes nothing\n"
    "  folders                list where the program, store, settings, pages and log are\n"
    "  --help                 show this text\n";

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

// What a command that wrote to standard output ends with: failure when the writing failed.
int Written() {
  std::cout.flush();
  return std::cout ? 0 : kFailure;
}

// The store opened for a command that reads or writes trees; opening it undoes an interrupted
// import.
std::unique_ptr<quibrel::DBTeacher> OpenStore() {
  // A folder the trainer never started in holds no store: say so, rather than what the store's
  // files say about being absent (that stays for damage).
  const std::string knowledge = quibrel::Folders().data + "knowledge/";
  std::error_code ec;
  if (!std::filesystem::is_directory(knowledge + "trees", ec) || !std::filesystem::is_directory(knowledge + "units", ec))
    throw quibrel::ErrorMessage("no knowledge store in " + knowledge +
                                ": start the trainer of this folder once, or name its program folder with --folder");
  return std::make_unique<quibrel::DBTeacher>(0, quibrel::Folders().data,
                                              std::make_shared<quibrel::TeachingFlags>(), kLockWaitMs);
}

quibrel::StoreBackups Backups() { return quibrel::StoreBackups(quibrel::Folders().data + "knowledge"); }

int Check(const std::vector<std::string>&) {
  using namespace quibrel;
  const auto lock = TakeLock(StoreLock::Kind::kShared);
  std::vector<std::string> problems = CheckKnowledge(Folders().data);
  if (ImportPending(Folders().data))
    std::cout << "a change (an import, an edit, an answer) was interrupted; the next program that writes the store "
                 "undoes it\n";
  for (const std::string& p : problems) std::cout << p << "\n";
  return problems.empty() ? 0 : kFailure;
}

int ListFolders(const std::vector<std::string>&) {
  const quibrel::DataFolders& f = quibrel::Folders();
  std::cout << "program\t" << f.program << "\nstore\t" << f.data << "knowledge/\nsettings\t"
            << f.config << "Quibrel.cini\npages\t" << f.pages << "\nlog\t"
            << (f.log.empty() ? std::string("(standard error)") : f.log + "errorlog.txt") << "\n";
  return Written();
}

int Repair(const std::vector<std::string>&) {
  using namespace quibrel;
  // Held through the exchange of the folders (see StoreLock.h).
  const auto lock = TakeLock(StoreLock::Kind::kExclusive);
  lock->Bump();
  RepairReport report = RepairKnowledge(Folders().data, std::time(nullptr));
  for (const std::string& line : report.summary) std::cout << line << "\n";
  std::vector<std::string> problems = CheckKnowledge(Folders().data);
  for (const std::string& p : problems) std::cout << "still damaged: " << p << "\n";
  std::cout.flush();
  return problems.empty() && std::cout ? 0 : kFailure;
}

int ListBackups(const std::vector<std::string>&) {
  quibrel::StoreBackups backups = Backups();
  for (const quibrel::BackupEntry& e : backups.ListWithVerdicts())
    std::cout << e.name << '\t' << (e.verdict.sound ? "sound" : "damaged") << '\t' << e.verdict.trees << '\t'
              << e.verdict.units << "\n";
  for (const std::string& name : backups.Strangers())
    std::cerr << "quibrel-store: not a backup, left alone: " << backups.backups_folder() << "/" << name << "\n";
  return Written();
}

int Backup(const std::vector<std::string>&) {
  using namespace quibrel;
  StoreBackups backups = Backups();
  // Opening the store undoes an interrupted import, so the copy never holds half of one.
  if (backups.ImportPending()) OpenStore();
  const auto lock = TakeLock(StoreLock::Kind::kShared);
  std::string why_not;
  const std::string name = backups.TakeIfChanged(std::time(nullptr), &why_not);
  std::cout << (name.empty() ? why_not : name) << "\n";
  return Written();
}

int Restore(const std::vector<std::string>& args) {
  using namespace quibrel;
  StoreBackups backups = Backups();
  const auto lock = TakeLock(StoreLock::Kind::kExclusive);
  lock->Bump();
  const std::string saved = backups.Restore(args[1], std::time(nullptr));
  if (!saved.empty()) std::cout << "the replaced store was backed up as " << saved << "\n";
  std::cout << "restored " << args[1] << "\n";
  return Written();
}

int Trees(const std::vector<std::string>&) {
  const auto db = OpenStore();
  quibrel::TreeList& trees = db->tree_list();
  for (uint32_t i = 0; i < trees.Count(); ++i) {
    const quibrel::KnowledgeTree& t = trees[i];
    std::cout << t.id << '\t' << t.LearnedPercent() << '\t' << t.unit_ids.Count() << '\t'
              << ListedText(t.name) << "\n";
  }
  return Written();
}

// The position of tree `id`, or a refusal naming the id.
uint32_t TreePosition(quibrel::DBTeacher& db, const std::string& id) {
  quibrel::TreeList& trees = db.tree_list();
  for (uint32_t i = 0; i < trees.Count(); ++i)
    if (trees[i].id == ParseId(id)) return i;
  throw quibrel::ErrorMessage("no tree with id " + id + " (\"quibrel-store trees\" lists them)");
}

// A file the system will not let this program open, named with the reason, before the store
// reads it (its own refusal names neither).
void RefuseUnreadable(const std::string& path) {
  if (const int error = quibrel::decks::OpenError(path))
    throw quibrel::ErrorMessage("cannot open " + path + ": " + std::strerror(error));
}

int Units(const std::vector<std::string>& args) {
  const auto db = OpenStore();
  TreePosition(*db, args[1]);
  db->SelectTree(ParseId(args[1]));
  quibrel::UnitList& units = db->unit_list();
  for (uint32_t i = 0; i < units.Count(); ++i) {
    const quibrel::KnowledgeUnit& u = units[i];
    std::cout << u.id << '\t' << u.remaining << '\t' << ListedText(u.name) << "\n";
  }
  return Written();
}

// Any file that is no other program's deck keeps the knowledge-tree import it always had.
bool IsKnowledgeTreeFile(const std::string& path) {
  const quibrel::decks::DeckFormat format = quibrel::decks::FormatOfPath(path);
  return format == quibrel::decks::DeckFormat::kKnowledgeTree || format == quibrel::decks::DeckFormat::kUnknown;
}

// How `import` reads a table, from its options.
quibrel::decks::ImportOptions import_options;
bool dry_run = false;

// import --dry-run: what the import would write, read and checked as the import reads it.
int DescribeImport(const std::string& path) {
  using namespace quibrel;
  decks::DeckImport deck;
  if (IsKnowledgeTreeFile(path)) {
    std::string bytes;
    std::string problem;
    // The same cap and reasons as the import itself.
    const ReadStatus status = ReadFileBytes(path, static_cast<size_t>(DBTeacher::kMaxImportFileSize), bytes);
    if (status == ReadStatus::kCannotOpen) problem = std::string("cannot open it: ") + std::strerror(errno);
    if (status == ReadStatus::kNotRegular) problem = "not a regular file";
    if (status == ReadStatus::kTooLarge)
      problem = "the file is larger than " + std::to_string(DBTeacher::kMaxImportFileSize >> 20) + " MiB";
    // Each unit goes into the preview's compact list as it is read, never into a list of units.
    decks::DeckTree& tree = deck.trees.emplace_back();
    uint32_t count = 0;
    if (!problem.empty() ||
        !KnowledgeTreeFile::Scan(bytes, &tree.tree, &count,
                                 [&](uint32_t, KnowledgeUnit& unit) {
                                   // The file's texts come back escaped for the pages; the
                                   // preview shows them as typed.
                                   tree.units.Add(decks::PlainFromPage(unit.name), decks::PlainFromPage(unit.description),
                                                  unit.remaining);
                                 },
                                 &problem)) {
      std::cerr << "quibrel-store: Invalid knowledge tree file: " << problem << "\n";
      return kFailure;
    }
    std::string().swap(bytes);
    tree.tree.name = ToWide(decks::PlainFromPage(tree.tree.name));
  } else {
    deck = *decks::ReadDeckOrThrow(path, {}, import_options);
  }
  std::cout << decks::DescribeImport(deck, kPreviewRows, decks::PreviewTexts{});
  return Written();
}

int Import(const std::vector<std::string>& args) {
  const std::string& path = args.back();
  if (dry_run) return DescribeImport(path);
  const bool knw = IsKnowledgeTreeFile(path);
  if (knw) RefuseUnreadable(path);
  const auto db = OpenStore();
  if (knw) {
    std::cout << db->ImportTree(path) << "\n";
  } else {
    // The whole deck is read and checked before the first tree is written.
    const quibrel::decks::DeckImport deck = *quibrel::decks::ReadDeckOrThrow(path, {}, import_options);
    for (int32_t id : quibrel::decks::WriteDeck(*db, deck)) std::cout << id << "\n";
  }
  return Written();
}

int Export(const std::vector<std::string>& args) {
  const auto db = OpenStore();
  const uint32_t position = TreePosition(*db, args[1]);
  if (quibrel::decks::IsDeckExportPath(args[2])) quibrel::decks::ExportTreeDeck(*db, position, args[2]);
  else db->ExportTree(position, args[2]);
  return Written();
}

quibrel::SyncEngine::Options SyncOptions(const std::string& folder);

// sync: one merge through the folder, this computer's sync state kept beside its store.
int SyncOnce(const std::vector<std::string>& args) {
  OpenStore();  // the refusal for a folder with no store
  quibrel::KnowledgeStore store(quibrel::Folders().data);
  quibrel::StoreReplica replica(store, quibrel::Folders().data);
  quibrel::SyncEngine engine(quibrel::StoreEnv::Posix(), replica, SyncOptions(args[1]));
  const quibrel::SyncReport report = engine.Sync();
  for (const quibrel::SyncReport::Computer& c : report.computers)
    std::cout << quibrel::DeviceHex(c.device) << '\t' << c.events << '\t' << ListedText(c.name)
              << (c.self ? "\t(this computer)" : "") << "\n";
  std::cout << "sent " << report.sent << ", received " << report.received
            << (report.store_changed ? ", store updated" : "") << "\n";
  for (const std::string& p : report.problems) std::cerr << "quibrel-store: " << p << "\n";
  return report.problems.empty() ? 0 : kFailure;
}

// The tree holding unit `text` (a unit id), made the current one; the unit's id.
int32_t SelectUnitsTree(quibrel::DBTeacher& db, const std::string& text) {
  const int32_t id = ParseId(text);
  quibrel::TreeList& trees = db.tree_list();
  for (uint32_t i = 0; id != 0 && i < trees.Count(); ++i) {
    if (trees[i].unit_ids.Find(id) < 0) continue;
    db.SelectTree(trees[i].id);
    return id;
  }
  throw quibrel::ErrorMessage("no unit with id " + text + " (\"quibrel-store units TREE_ID\" lists them)");
}

quibrel::SyncEngine::Options SyncOptions(const std::string& folder) {
  quibrel::SyncEngine::Options options;
  options.state_folder = quibrel::Folders().data;
  options.sync_folder = folder;
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  options.device_name = quibrel::ToWide(host);
  return options;
}

// answer: the trainer's answer rules; with a sync folder, the answer as an event as well, so a
// merge counts it beside the other computers' answers instead of taking one count.
int Answer(const std::vector<std::string>& args) {
  if (args[2] != "right" && args[2] != "wrong") throw quibrel::ErrorMessage("an answer is right or wrong, not '" + args[2] + "'");
  const bool right = args[2] == "right";
  int32_t id = 0;
  {
    const auto db = OpenStore();
    id = SelectUnitsTree(*db, args[1]);
    if (right) db->AnswerCorrect(id);
    else db->AnswerWrong(id);
    std::cout << id << '\t' << db->unit_list().ById(id).remaining << "\n";
  }
  if (args.size() == 4) {
    quibrel::KnowledgeStore store(quibrel::Folders().data);
    quibrel::StoreReplica replica(store, quibrel::Folders().data);
    quibrel::SyncEngine engine(quibrel::StoreEnv::Posix(), replica, SyncOptions(args[3]));
    if (!engine.RecordAnswer(id, right)) {
      std::cerr << "quibrel-store: the answer is in this store, but not in the journal in " << args[3]
                << " (the unit was never synced, or the folder refused it: see the error log); the next sync "
                   "sends the unit's count instead\n";
      return kFailure;
    }
  }
  return Written();
}

int Edit(const std::vector<std::string>& args) {
  if (args[2] != "name" && args[2] != "description")
    throw quibrel::ErrorMessage("a unit's field is name or description, not '" + args[2] + "'");
  const std::u16string text = quibrel::html::ForStore(quibrel::ToWide(args[3]));
  if (args[2] == "name" && text.empty()) throw quibrel::ErrorMessage("a unit's name cannot be empty");
  const auto db = OpenStore();
  const int32_t id = SelectUnitsTree(*db, args[1]);
  quibrel::KnowledgeUnit unit = db->unit_list().ById(id);
  (args[2] == "name" ? unit.name : unit.description) = text;
  db->unit_list().Update(unit);
  return Written();
}

int History(const std::vector<std::string>& args) {
  const int32_t id = ParseId(args[1]);
  if (id == 0) throw quibrel::ErrorMessage("'" + args[1] + "' is not a unit id");
  OpenStore();  // the refusal for a folder with no store
  quibrel::KnowledgeStore store(quibrel::Folders().data);
  quibrel::StoreReplica replica(store, quibrel::Folders().data);
  quibrel::SyncEngine engine(quibrel::StoreEnv::Posix(), replica, SyncOptions(args[2]));
  std::vector<std::string> problems;
  for (const quibrel::HistoryEntry& h : engine.History(id, &problems))
    std::cout << (h.hlc >> quibrel::journal_format::kHlcCounterBits) << '\t' << quibrel::DeviceHex(h.device) << '\t'
              << (h.field == quibrel::Field::kName ? "name" : "description") << '\t' << ListedText(h.text) << "\n";
  for (const std::string& p : problems) std::cerr << "quibrel-store: " << p << "\n";
  std::cout.flush();
  return problems.empty() && std::cout ? 0 : kFailure;
}

// A command: its name, the number of words it takes (its name included; import's options come
// out before they are counted), where a tree id stands among them (-1: none), checked before anything is
// opened, and what it does, returning the exit status.
struct Command {
  const char* name;
  size_t words;
  int id_at;
  int (*run)(const std::vector<std::string>& args);
  size_t optional_words = 0;  // words it may take beyond `words`
};

constexpr Command kCommands[] = {
    {"trees", 1, -1, &Trees},     {"units", 2, 1, &Units},         {"import", 2, -1, &Import},
    {"export", 3, 1, &Export},    {"check", 1, -1, &Check},        {"repair", 1, -1, &Repair},
    {"backup", 1, -1, &Backup},   {"backups", 1, -1, &ListBackups}, {"restore", 2, -1, &Restore},
    {"sync", 2, -1, &SyncOnce},   {"folders", 1, -1, &ListFolders}, {"answer", 3, -1, &Answer, 1},
    {"edit", 4, -1, &Edit},       {"history", 3, -1, &History}};

// Takes import's options out of `args`, leaving its name and its file; false, with `why`, on an
// option it does not know or a bad --languages.
bool TakeImportOptions(std::vector<std::string>& args, std::string* why) {
  using quibrel::decks::Choice;
  const struct {
    const char* name;
    bool* flag;
    Choice* choice;
    Choice value;
  } kOptions[] = {{"--dry-run", &dry_run, nullptr, Choice::kDetect},
                  {"--header", nullptr, &import_options.header, Choice::kYes},
                  {"--no-header", nullptr, &import_options.header, Choice::kNo},
                  {"--html", nullptr, &import_options.html, Choice::kYes},
                  {"--no-html", nullptr, &import_options.html, Choice::kNo}};
  while (args.size() > 2 && args[1].rfind("--", 0) == 0) {
    if (args[1] == "--languages") {
      // "Q,A": the numbers, from 1, of the languages that ask and answer.
      const size_t comma = args.size() > 3 ? args[2].find(',') : std::string::npos;
      const int32_t q = comma == std::string::npos ? 0 : ParseId(args[2].substr(0, comma));
      const int32_t a = comma == std::string::npos ? 0 : ParseId(args[2].substr(comma + 1));
      if (q == 0 || a == 0 || q == a || q > 1000 || a > 1000) {
        *why = "--languages needs two different language numbers, as in --languages 1,3";
        return false;
      }
      import_options.question_language = static_cast<size_t>(q - 1);
      import_options.answer_language = static_cast<size_t>(a - 1);
      args.erase(args.begin() + 1, args.begin() + 3);
      continue;
    }
    bool known = false;
    for (const auto& option : kOptions) {
      if (args[1] != option.name) continue;
      known = true;
      if (option.flag) *option.flag = true;
      else *option.choice = option.value;
    }
    if (!known) {
      *why = "unknown option '" + args[1] + "' for import";
      return false;
    }
    args.erase(args.begin() + 1);
  }
  return true;
}

// The data folders under `folder`, made ready unless only listed; false after saying why.
bool ReadyFolders(std::string folder, bool only_listed) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::cerr << "quibrel-store: no such folder: " << folder << "\n";
    return false;
  }
  if (folder.back() != '/') folder += '/';
  quibrel::DataFolders folders = quibrel::ResolveDataFolders(folder);
  // Listing the folders creates none of them, so it also shows where a failing start looks.
  if (!only_listed) {
    const std::vector<std::string> problems = quibrel::PrepareDataFolders(folders);
    for (const std::string& p : problems) std::cerr << "quibrel-store: " << p << "\n";
    if (!problems.empty()) return false;
  }
  quibrel::SetDataFolders(folders);
  return true;
}

// Runs `command`; an error it raises is told to the shell by what it means and what to do.
int RunTold(const Command& command, const std::vector<std::string>& args) {
  try {
    return command.run(args);
  } catch (const quibrel::ErrorCode& e) {
    // The store's codes carry the texts of its error log; the shell gets what they mean and
    // what to do (the log keeps the details).
    const auto* system = dynamic_cast<const quibrel::SystemCode*>(&e);
    if (system && quibrel::DiskRefusedWrite(system->system_error())) {
      std::cerr << "quibrel-store: the disk refused the store's files (" << std::strerror(system->system_error())
                << "); nothing was changed. Free some space or check the disk and its permissions, then try again\n";
    } else if (e.code() < 16 || (e.code() > 21 && e.code() < 3000)) {
      std::cerr << "quibrel-store: " << e.what() << "\n";
    } else {
      std::cerr << "quibrel-store: the knowledge store is damaged (store error " << e.code()
                << ", details in the error log); nothing was changed. Run \"quibrel-store repair\", or put a backup "
                   "back with \"quibrel-store restore NAME\" (see \"quibrel-store backups\")\n";
    }
    return kFailure;
  } catch (const std::exception& e) {
    std::cerr << "quibrel-store: " << e.what() << "\n";
    return kFailure;
  }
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
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsageText;
    return 0;
  }
  const Command* command = nullptr;
  for (const Command& c : kCommands)
    if (args[0] == c.name) command = &c;
  if (!command) return Usage("unknown command '" + args[0] + "'");
  std::string why;
  if (args[0] == "import" && !TakeImportOptions(args, &why)) return Usage(why);
  if (args.size() < command->words || args.size() > command->words + command->optional_words)
    return Usage("wrong number of arguments for " + args[0]);
  if (command->id_at >= 0 && ParseId(args[static_cast<size_t>(command->id_at)]) == 0)
    return Usage("'" + args[static_cast<size_t>(command->id_at)] + "' is not a tree id");
  if (!ReadyFolders(folder, args[0] == "folders")) return kFailure;
  return RunTold(*command, args);
}
