// Runs the built quibrel-store program the way scripts do.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "store/DBTeacher.h"
#include "store/StoreCheck.h"
#include "store/StoreLock.h"
#include "store/KnowledgeTreeFile.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

using Outcome = testing::ProgramOutcome;

class ToolTest : public ::testing::Test {
 protected:
  ToolTest() {
    std::filesystem::create_directories(dir_.str() + "knowledge/trees");
    std::filesystem::create_directories(dir_.str() + "knowledge/units");
  }
  Outcome Run(std::vector<std::string> args, bool with_folder = true) {
    if (with_folder) args.insert(args.begin(), {"--folder", dir_.str()});
    args.insert(args.begin(), QUIBREL_STORE_TOOL);
    return testing::RunProgram(std::move(args), dir_.str());
  }
  std::string WriteTreeFile(const std::string& name, int units) {
    KnowledgeTree tree;
    tree.name = u"\u0421\u043B\u043E\u0432\u0430 & <b>";
    tree.remaining_percent = 40.9;
    std::vector<KnowledgeUnit> list(static_cast<size_t>(units));
    for (int i = 0; i < units; ++i) {
      list[static_cast<size_t>(i)].name = u"unit " + std::u16string(1, static_cast<char16_t>(u'A' + i));
      list[static_cast<size_t>(i)].remaining = i;
    }
    dir_.Write(name, KnowledgeTreeFile::Encode(tree, list));
    return dir_ / name;
  }

  // Every file of the knowledge store by name, to show that a refusal changed no byte.
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "knowledge"))
      if (e.is_regular_file()) files[e.path().string()] = testing::FileBytes(e.path().string());
    return files;
  }
  // Starts the tool without waiting for it.
  pid_t Start(std::vector<std::string> args, const std::string& out) {
    args.insert(args.begin(), {QUIBREL_STORE_TOOL, "--folder", dir_.str()});
    pid_t pid = fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(o, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  testing::TempFolder dir_;
};

TEST_F(ToolTest, ImportListExportAndCheck) {
  const std::string file = WriteTreeFile("words.knw", 3);
  Outcome imported = Run({"import", file});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "1\n");
  EXPECT_EQ(Run({"import", file}).out, "2\n");

  Outcome trees = Run({"trees"});
  EXPECT_EQ(trees.status, 0);
  const std::string name = "\xD0\xA1\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xB0 & <b>";  // as typed
  EXPECT_EQ(trees.out, "1\t59\t3\t" + name + "\n2\t59\t3\t" + name + "\n");

  EXPECT_EQ(Run({"units", "2"}).out, "4\t0\tunit A\n5\t1\tunit B\n6\t2\tunit C\n");

  Outcome dry = Run({"import", "--dry-run", file});
  EXPECT_EQ(dry.out, "Tree \"\xD0\xA1\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xB0 & <b>\": 3 units\n  unit A |  | 0\n"
                     "  unit B |  | 1\n  unit C |  | 2\nDropped: nothing\n");
  EXPECT_EQ(Run({"units", "2"}).out, "4\t0\tunit A\n5\t1\tunit B\n6\t2\tunit C\n");

  Outcome exported = Run({"export", "1", dir_ / "back.knw"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  KnowledgeTreeFile back;
  std::string problem;
  ASSERT_TRUE(KnowledgeTreeFile::Parse(dir_.Read("back.knw"), &back, &problem)) << problem;
  EXPECT_EQ(back.units.size(), 3u);

  Outcome check = Run({"check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "");

  testing::PatchI32(dir_ / "knowledge/units/fs", 682 + 8, 1 << 30);  // unit 2's next
  testing::PatchI32(dir_ / "knowledge/units/fs", 682 + 12, 1000);    // and a length to need it
  check = Run({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("units: object 2: next cluster 1073741824 is outside the cluster file"),
            std::string::npos) << check.out;
  // The other records still list.
  EXPECT_EQ(Run({"units", "1"}).out, "1\t0\tunit A\n3\t2\tunit C\n");
}

// Names are listed as typed, each record on one line that splits at its tabs.
TEST_F(ToolTest, ListsNamesAsTypedOneRecordALine) {
  KnowledgeTree tree;
  tree.name = u"Tabs\there";
  std::vector<KnowledgeUnit> list(1);
  list[0].name = u"say &quot;hi&quot;\t&lt;b&gt; &amp; A&B\nline\\n\r";
  list[0].remaining = 2;
  dir_.Write("odd.knw", KnowledgeTreeFile::Encode(tree, list));
  ASSERT_EQ(Run({"import", dir_ / "odd.knw"}).status, 0);
  EXPECT_EQ(Run({"trees"}).out, "1\t0\t1\tTabs\\there\n");
  EXPECT_EQ(Run({"units", "1"}).out, "1\t2\tsay \"hi\"\\t<b> & A&B\\nline\\\\n\\r\n");
}

TEST_F(ToolTest, TablesPreviewImportAndExportRoundTrip) {
  dir_.Write("words.csv",
             "cat,Katze,2\n"
             "\"<b> & \"\"quoted\"\"\",\"two\nlines\"\n"
             "\n"
             "cat,Katze,5\n"
             "#tag,\"a;b\tc\",0\n");
  Outcome dry = Run({"import", "--dry-run", dir_ / "words.csv"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "Tree \"words\": 3 units\n"
            "  cat | Katze | 2\n"
            "  <b> & \"quoted\" | two / lines | 3\n"
            "  #tag | a;b c | 0\n"
            "Text encoding: UTF-8\n"
            "First row imported as a unit: cat | Katze | 2\n"
            "Dropped: 1 empty note, 1 duplicate\n");
  // The first row's fate, from a shell.
  dir_.Write("header.csv", "Question,Answer\ncat,Katze\n");
  const struct {
    std::vector<std::string> options;
    const char* says;
    const char* first_unit;
  } kHeaderChoices[] = {
      {{}, "First row left out as a header: Question | Answer\n", "  cat | Katze | 3\n"},
      {{"--no-header"}, "First row imported as a unit, although it looks like a header: Question | Answer\n",
       "  Question | Answer | 3\n"},
      {{"--header", "--no-header", "--header"}, "First row left out as a header", "  cat | Katze | 3\n"},
  };
  for (const auto& c : kHeaderChoices) {
    std::vector<std::string> args = {"import", "--dry-run"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir_ / "header.csv");
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(c.says), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(c.first_unit), std::string::npos) << o.out;
  }
  EXPECT_EQ(Run({"import", "--heading", dir_ / "header.csv"}).status, 2);
  EXPECT_EQ(Run({"trees"}).out, "") << "a dry run writes nothing";

  Outcome imported = Run({"import", dir_ / "words.csv"});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "1\n");
  EXPECT_EQ(Run({"units", "1"}).out,
            "1\t2\tcat\n2\t3\t<b> & \"quoted\"\n3\t0\t#tag\n");

  for (const char* ext : {".csv", ".tsv", ".txt"}) {
    const std::string first = std::string("first") + ext, second = std::string("second") + ext;
    ASSERT_EQ(Run({"export", "1", dir_ / first}).status, 0) << ext;
    Outcome again = Run({"import", dir_ / first});
    ASSERT_EQ(again.status, 0) << again.err;
    ASSERT_EQ(Run({"export", again.out.substr(0, again.out.size() - 1), dir_ / second}).status, 0);
    EXPECT_EQ(dir_.Read(first), dir_.Read(second)) << ext;
  }
  EXPECT_EQ(dir_.Read("first.csv"),
            "cat,Katze,2\n\"<b> & \"\"quoted\"\"\",\"two\nlines\",3\n\"#tag\",\"a;b\tc\",0\n");
  EXPECT_EQ(dir_.Read("first.tsv"),
            "cat\tKatze\t2\n<b> & \"quoted\"\t\"two\nlines\"\t3\n\"#tag\"\t\"a;b\tc\"\t0\n");
  EXPECT_EQ(dir_.Read("first.txt"), dir_.Read("first.tsv"));

  // Typed entities and spreadsheet formulas come back exactly as typed.
  const std::string typed = "\"less-than is &lt;\",'=1+1,3\n'-ing,A & B,3\n";
  dir_.Write("typed.csv", typed);
  Outcome typed_import = Run({"import", dir_ / "typed.csv"});
  ASSERT_EQ(typed_import.status, 0) << typed_import.err;
  const std::string id = typed_import.out.substr(0, typed_import.out.size() - 1);
  const std::string listed = Run({"units", id}).out;
  EXPECT_NE(listed.find("\tless-than is &lt;\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("\t-ing\n"), std::string::npos) << listed;
  ASSERT_EQ(Run({"export", id, dir_ / "typed-back.csv"}).status, 0);
  EXPECT_EQ(dir_.Read("typed-back.csv"), typed);

  const std::string trees = Run({"trees"}).out;
  dir_.Write("broken.csv", "a,b\n\"c,d\n");
  for (bool dry_run : {true, false}) {
    std::vector<std::string> args = {"import", dir_ / "broken.csv"};
    if (dry_run) args.insert(args.begin() + 1, "--dry-run");
    Outcome broken = Run(args);
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("Cannot import the file: Malformed quoting: the quote opened on line 2"),
              std::string::npos) << broken.err;
  }
  EXPECT_EQ(Run({"trees"}).out, trees) << "a refused table adds nothing";
}

TEST_F(ToolTest, ExitStatusesAndUsage) {
  struct Case {
    std::vector<std::string> args;
    bool with_folder;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {{}, true, 2, "no command"},
      {{"frobnicate"}, true, 2, "unknown command"},
      {{"units"}, true, 2, "wrong number of arguments"},
      {{"units", "x1"}, true, 2, "is not a tree id"},
      {{"export", "0", "f.knw"}, true, 2, "is not a tree id"},
      {{"trees", "extra"}, true, 2, "wrong number of arguments"},
      {{"--folder"}, false, 2, "--folder needs a folder"},
      {{"--folder", "/no/such/folder", "trees"}, false, 1, "no such folder"},
      {{"units", "42"}, true, 1, "no tree with id 42"},
      {{"import", "--languages", "2,2", "f.kvtml"}, true, 2, "two different language numbers"},
      {{"import", "--languages", "f.kvtml"}, true, 2, "two different language numbers"},
      {{"export", "42", "f.csv"}, true, 1, "no tree with id 42"},
      {{"import", "/no/such/file.knw"}, true, 1, "cannot open /no/such/file.knw: No such file or directory"},
      {{"answer", "1"}, true, 2, "wrong number of arguments"},
      {{"answer", "1", "right", "f", "g"}, true, 2, "wrong number of arguments"},
      {{"answer", "42", "right"}, true, 1, "no unit with id 42"},
      {{"answer", "42", "maybe"}, true, 1, "right or wrong, not 'maybe'"},
      {{"edit", "42", "colour", "red"}, true, 1, "name or description, not 'colour'"},
      {{"edit", "42", "name", ""}, true, 1, "name cannot be empty"},
      {{"history", "x", "f"}, true, 1, "'x' is not a unit id"},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.args, c.with_folder);
    EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    if (c.status == 2) {
      EXPECT_NE(o.err.find("usage: quibrel-store"), std::string::npos);
    }
  }
  // A reader's reason that names the file already is not followed by the name again.
  dir_.Write("bad.kvtml", "<?xml version=\"1.0\"?><nope/>");
  Outcome bad = Run({"import", dir_ / "bad.kvtml"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "quibrel-store: Cannot import the file: " + (dir_ / "bad.kvtml") +
                         " is not a KVTML vocabulary file (its root element is not <kvtml>)\n");
  // A folder the trainer never started in.
  std::filesystem::create_directories(dir_ / "new");
  for (const char* command : {"trees", "import"}) {
    std::vector<std::string> args = {"--folder", dir_ / "new", command};
    if (std::string(command) == "import") args.push_back(dir_ / "junk.csv");
    dir_.Write("junk.csv", "a,b\n");
    Outcome o = Run(args, false);
    EXPECT_EQ(o.status, 1) << command;
    EXPECT_NE(o.err.find("no knowledge store in " + (dir_ / "new") + "/knowledge/"), std::string::npos) << o.err;
  }
  dir_.Write("junk.knw", "this is not a tree");
  Outcome junk = Run({"import", dir_ / "junk.knw"});
  EXPECT_EQ(junk.status, 1);
  EXPECT_NE(junk.err.find("Invalid knowledge tree file"), std::string::npos);
  EXPECT_EQ(Run({"trees"}).out, "") << "a refused file adds nothing";
}

// Byte-level damage of a store with two trees: check names each, and an import refuses with a
// message naming it and the repair command, changing no byte.
TEST_F(ToolTest, DamagedStoresAreNamedAndNeverWrittenInto) {
  const int64_t cluster = 682;
  struct Case {
    const char* name;
    std::function<void(const std::string& units)> damage;
    const char* check_names;
    const char* import_names;
  };
  const Case cases[] = {
      {"id table cut short",
       [](const std::string& u) { testing::Truncate(u + "xidbata", 4 * 16); },
       "links: tree 2 lists unit 5, which does not exist", "links: tree 2 lists unit 5, which does not exist"},
      {"id table torn", [](const std::string& u) { testing::Truncate(u + "xidbata", 6 * 16 - 3); },
       "units: id table is torn", "units: id table is torn"},
      {"flipped id", [](const std::string& u) { testing::PatchI32(u + "xidbata", 16 + 4, 7); },
       "units: id table slot 2 holds id 7", "units: id table slot 2 holds id 7"},
      {"free list names a live cluster",
       [&](const std::string& u) {
         testing::PatchI32(u + "fsinf0", 0, 4);
         testing::Patch(u + "fsinf0", 4, testing::Le32(static_cast<int32_t>(2 * cluster)));
       },
       "units: free list fsinf0: cluster 1364 is also in object 3", "cluster 1364 is also in object 3"},
      {"free list names a live chain's second cluster",
       [&](const std::string& u) {
         testing::PatchI32(u + "fsinf0", 0, 4);
         testing::Patch(u + "fsinf0", 4, testing::Le32(static_cast<int32_t>(6 * cluster)));
       },
       "cluster 4092 is also in object 6", "cluster 4092 is also in object 6"},
      {"cluster file cut short", [&](const std::string& u) { testing::Truncate(u + "fs", 5 * cluster); },
       "units: object 6: first cluster 3410 is outside the cluster file", "first cluster 3410 is outside"},
      {"cluster file cut to half", [&](const std::string& u) { testing::Truncate(u + "fs", 7 * cluster / 2); },
       "units: cluster file ends in a partial cluster", "units: cluster file ends in a partial cluster"},
      {"cluster file emptied", [&](const std::string& u) { testing::Truncate(u + "fs", 0); },
       "units: object 1: first cluster 0 is outside the cluster file", "first cluster 0 is outside"},
      {"geometry file cut", [](const std::string& u) { testing::Truncate(u + "fsclsize", 4); },
       "units: ", "the knowledge store is damaged"},
      {"geometry one byte changed", [](const std::string& u) { testing::Patch(u + "fsclsize", 1, "\x03"); },
       "units: cluster file ends in a partial cluster", "units: cluster file ends in a partial cluster"},
      {"deleted-id list disagrees", [](const std::string& u) { testing::Patch(u + "xidrbata", 0, testing::Le32(1) + testing::Le32(2)); },
       "deleted-id list holds id 2, which the id table does not mark deleted", "deleted-id list holds id 2"},
      {"junk name directory", [](const std::string& u) { testing::PatchI32(u + "xtdata", 0, 0x7fffffff); },
       "units: name directory has a torn node at offset 0", "name directory has a torn node"},
  };
  const std::string small = WriteTreeFile("small.knw", 3);
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_ / "knowledge");
    std::filesystem::create_directories(dir_ / "knowledge/trees");
    std::filesystem::create_directories(dir_ / "knowledge/units");
    ASSERT_EQ(Run({"import", small}).status, 0);
    {
      // Tree 2's last unit spans two clusters (6 and 7).
      KnowledgeTree tree;
      std::vector<KnowledgeUnit> units(3);
      units[2].description = std::u16string(500, u'x');
      dir_.Write("long.knw", KnowledgeTreeFile::Encode(tree, units));
      ASSERT_EQ(Run({"import", dir_ / "long.knw"}).status, 0);
    }
    ASSERT_EQ(Run({"check"}).status, 0) << c.name;
    c.damage(dir_ / "knowledge/units/");
    Outcome check = Run({"check"});
    EXPECT_EQ(check.status, 1) << c.name;
    EXPECT_NE(check.out.find(c.check_names), std::string::npos) << c.name << "\n" << check.out;

    const auto before = Snapshot();
    Outcome imported = Run({"import", small});
    EXPECT_EQ(imported.status, 1) << c.name << "\n" << imported.out;
    EXPECT_NE(imported.err.find(c.import_names), std::string::npos) << c.name << "\n" << imported.err;
    EXPECT_NE(imported.err.find("quibrel-store repair"), std::string::npos) << imported.err;
    EXPECT_EQ(imported.err.find('\xD0'), std::string::npos) << c.name << ": the store code's own text: " << imported.err;
    EXPECT_TRUE(Snapshot() == before) << c.name << ": the refused import changed the store";
  }
}

// Another writer holds the store: the import waits a moment, then refuses and changes nothing.
TEST_F(ToolTest, ImportRefusesWhileAnotherProgramWrites) {
  const std::string file = WriteTreeFile("words.knw", 3);
  ASSERT_EQ(Run({"import", file}).status, 0);
  const auto before = Snapshot();
  StoreLock writer(dir_ / "knowledge");
  ASSERT_TRUE(writer.Acquire(StoreLock::Kind::kExclusive, 0));
  Outcome refused = Run({"import", file});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("in use by another program"), std::string::npos) << refused.err;
  EXPECT_TRUE(Snapshot() == before);
  // A reader waits the same way; once the writer is done both go through.
  EXPECT_EQ(Run({"trees"}).status, 1);
  writer.Release();
  EXPECT_EQ(Run({"import", file}).status, 0);
  EXPECT_EQ(Run({"check"}).status, 0);
}

// Two imports started together: each either finishes whole or refuses having written nothing;
// the store checks clean and reads back every finished tree.
TEST_F(ToolTest, TwoImportsAtOnce) {
  const std::string file = WriteTreeFile("words.knw", 20);
  for (int round = 0; round < 3; ++round) {
    pid_t a = Start({"import", file}, dir_ / "a.txt");
    pid_t b = Start({"import", file}, dir_ / "b.txt");
    int sa = 0, sb = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    for (const auto& [status, out] : {std::pair{sa, dir_.Read("a.txt")}, std::pair{sb, dir_.Read("b.txt")}}) {
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) != 0) {
        EXPECT_NE(out.find("in use by another program"), std::string::npos) << out;
      }
    }
  }
  Outcome check = Run({"check"});
  EXPECT_EQ(check.status, 0) << check.out;
  DBTeacher db(0, dir_.str(), std::make_shared<TeachingFlags>());
  EXPECT_GE(db.tree_list().Count(), 3u);
  for (uint32_t i = 0; i < db.tree_list().Count(); ++i) {
    db.SelectTree(db.tree_list()[i].id);
    ASSERT_EQ(db.unit_list().Count(), 20u);
    for (uint32_t u = 0; u < 20; ++u) EXPECT_EQ(db.unit_list()[u].remaining, static_cast<int32_t>(u));
  }
}

// Only regular files are read, and none beyond the largest size a store could take.
TEST_F(ToolTest, ImportReadsOnlyRegularFilesOfASaneSize) {
  const std::string fifo = dir_ / "pipe.knw";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string big = dir_ / "big.knw";
  dir_.Write("big.knw", "");
  std::filesystem::resize_file(big, static_cast<uintmax_t>(DBTeacher::kMaxImportFileSize) + 1);
  struct Case {
    std::string path;
    const char* err;
  } cases[] = {{fifo, "not a regular file"}, {dir_.str(), "not a regular file"}, {big, "larger than 512 MiB"}};
  for (const Case& c : cases) {
    for (bool dry : {false, true}) {
      // A FIFO nobody writes to must not hang.
      Outcome o = dry ? Run({"import", "--dry-run", c.path}) : Run({"import", c.path});
      EXPECT_EQ(o.status, 1) << c.path << (dry ? " dry run" : "");
      EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
  }
  // Every deck reader has the same cap, checked before a byte is read (the files are sparse).
  for (const char* name : {"big.csv", "big.tsv", "big.txt", "big.kvtml", "big.apkg", "big.colpkg"}) {
    dir_.Write(name, "");
    std::filesystem::resize_file(dir_ / name, static_cast<uintmax_t>(DBTeacher::kMaxImportFileSize) + 1);
    for (bool dry : {false, true}) {
      Outcome o = dry ? Run({"import", "--dry-run", dir_ / name}) : Run({"import", dir_ / name});
      EXPECT_EQ(o.status, 1) << name;
      EXPECT_NE(o.err.find("larger than 512 MiB"), std::string::npos) << name << ": " << o.err;
    }
    std::filesystem::remove(dir_ / name);
  }
  EXPECT_EQ(Run({"trees"}).out, "");
}

// An export replaces its target whole: any way of naming a store or backup file is refused.
TEST_F(ToolTest, ExportNeverWritesIntoTheStoreOrItsBackups) {
  ASSERT_EQ(Run({"import", WriteTreeFile("words.knw", 3)}).status, 0);
  ASSERT_EQ(Run({"backup"}).status, 0);
  const std::string copy = Run({"backups"}).out.substr(0, 27);
  const std::string outside = dir_ / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_symlink(dir_ / "knowledge/trees/fs", outside + "/to-trees.knw");
  std::filesystem::create_symlink(outside + "/to-trees.knw", outside + "/chain.knw");
  std::filesystem::create_symlink(dir_ / "knowledge/units/gone.knw", outside + "/dangling.knw");
  std::filesystem::create_directory_symlink(dir_ / "backups", outside + "/copies");
  std::filesystem::create_hard_link(dir_ / "knowledge/units/xidbata", outside + "/hard.knw");
  const std::string targets[] = {
      dir_ / "knowledge/units/fs",
      dir_ / "knowledge/trees/fs",
      dir_ / "knowledge/new.knw",
      dir_ / "knowledge/units/../trees/xtdata",
      outside + "/../knowledge/units/fs.csv",
      outside + "/to-trees.knw",
      outside + "/chain.knw",
      outside + "/dangling.knw",
      outside + "/copies/" + copy + "/units/fs",
      outside + "/copies/" + copy + ".csv",
      outside + "/hard.knw",
      dir_ / ("backups/" + copy + "/trees/fs"),
  };
  const auto before = Snapshot();
  const auto backup_before = testing::FileBytes(dir_ / ("backups/" + copy + "/units/fs"));
  for (const std::string& target : targets) {
    Outcome o = Run({"export", "1", target});
    EXPECT_EQ(o.status, 1) << target;
    EXPECT_NE(o.err.find("a file of the knowledge store or of its backups"), std::string::npos) << target << ": " << o.err;
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(testing::FileBytes(dir_ / ("backups/" + copy + "/units/fs")), backup_before);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "knowledge/units/gone.knw"));
  EXPECT_EQ(Run({"check"}).status, 0);
  // Beside the store is fine.
  EXPECT_EQ(Run({"export", "1", dir_ / "knowledge-export.knw"}).status, 0);
  EXPECT_EQ(Run({"export", "1", outside + "/t.csv"}).status, 0);
}

// A failed write names the system's reason. A file size limit stands in for a full disk: it
// binds root too.
TEST_F(ToolTest, ExportFailureSaysWhy) {
  ASSERT_EQ(Run({"import", WriteTreeFile("words.knw", 500)}).status, 0);
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ::signal(SIGXFSZ, SIG_IGN);  // inherited: the tool sees the error instead of the signal
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Outcome outcomes[] = {Run({"export", "1", dir_ / "t.knw"}), Run({"export", "1", dir_ / "t.csv"})};
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, SIG_DFL);
  for (const Outcome& o : outcomes) {
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(std::string("Can't write indicated file: ")), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(std::strerror(EFBIG)), std::string::npos) << o.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "t.knw"));
}

// Two computers through one sync folder (each writes only its own files there): answers given
// on both count on both, and one unit renamed on both keeps the later name with both in its
// history.
TEST_F(ToolTest, AnswersAndEditsOnTwoComputersMerge) {
  const std::string a = dir_.str(), b = dir_ / "b", sync = dir_ / "sync";
  std::filesystem::create_directories(b + "/knowledge/trees");
  std::filesystem::create_directories(b + "/knowledge/units");
  std::filesystem::create_directories(sync);
  auto on = [&](const std::string& folder, std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", folder});
    Outcome o = Run(std::move(args), false);
    EXPECT_EQ(o.status, 0) << ::testing::PrintToString(args) << o.err;
    return o.out;
  };
  on(a, {"import", WriteTreeFile("words.knw", 3)});
  on(a, {"sync", sync});
  on(b, {"sync", sync});
  EXPECT_EQ(on(b, {"units", "1"}), "1\t0\tunit A\n2\t1\tunit B\n3\t2\tunit C\n");

  // Unit 3 (unit C, 2 to go) on both: wrong on A, right then wrong on B.
  EXPECT_EQ(on(a, {"answer", "3", "wrong", sync}), "3\t3\n");
  EXPECT_EQ(on(b, {"answer", "3", "right", sync}), "3\t1\n");
  EXPECT_EQ(on(b, {"answer", "3", "wrong", sync}), "3\t2\n");
  on(a, {"edit", "2", "name", "B on a & <desk>"});
  on(b, {"edit", "2", "name", "B on b"});
  for (const std::string& folder : {a, b, a}) on(folder, {"sync", sync});
  const std::string units = on(a, {"units", "1"});
  EXPECT_EQ(units, on(b, {"units", "1"}));
  EXPECT_NE(units.find("3\t3\tunit C\n"), std::string::npos) << units;

  const std::string history = on(b, {"history", "2", sync});
  EXPECT_NE(history.find("\tname\tunit B\n"), std::string::npos) << history;
  EXPECT_NE(history.find("\tname\tB on a & <desk>\n"), std::string::npos) << history;
  EXPECT_NE(history.find("\tname\tB on b\n"), std::string::npos) << history;
  EXPECT_EQ(history, on(a, {"history", "2", sync}));

  // A unit the journals never carried: the store keeps the answer, the command says what the
  // journal missed.
  on(a, {"import", WriteTreeFile("more.knw", 1)});
  Outcome unsent = Run({"answer", "4", "wrong", sync});
  EXPECT_EQ(unsent.status, 1);
  EXPECT_NE(unsent.err.find("the next sync sends the unit's count instead"), std::string::npos) << unsent.err;
  EXPECT_EQ(on(a, {"units", "2"}), "4\t1\tunit A\n");
}

}  // namespace
}  // namespace quibrel
