// Runs the built quibrel-store program the way scripts do.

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

struct Outcome {
  int status;
  std::string out, err;
};

class ToolTest : public ::testing::Test {
 protected:
  ToolTest() {
    std::filesystem::create_directories(dir_.str() + "knowledge/trees");
    std::filesystem::create_directories(dir_.str() + "knowledge/units");
  }
  Outcome Run(std::vector<std::string> args, bool with_folder = true) {
    if (with_folder) args.insert(args.begin(), {"--folder", dir_.str()});
    args.insert(args.begin(), QUIBREL_STORE_TOOL);
    const std::string out = dir_ / "out.txt", err = dir_ / "err.txt";
    pid_t pid = fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir_.Read("out.txt"), dir_.Read("err.txt")};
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
  const std::string name = "\xD0\xA1\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xB0 & &lt;b&gt;";  // as stored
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
            "Dropped: 0 media references, 1 empty note, 1 duplicate\n");
  EXPECT_EQ(Run({"trees"}).out, "") << "a dry run writes nothing";

  Outcome imported = Run({"import", dir_ / "words.csv"});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "1\n");
  EXPECT_EQ(Run({"units", "1"}).out,
            "1\t2\tcat\n2\t3\t&lt;b&gt; & &quot;quoted&quot;\n3\t0\t#tag\n");

  for (const char* ext : {".csv", ".tsv"}) {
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
            "cat\tKatze\t2\n\"<b> & \"\"quoted\"\"\"\t\"two\nlines\"\t3\n\"#tag\"\t\"a;b\tc\"\t0\n");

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
      {{"units", "42"}, true, 1, "Can't retrive the needed object"},
      {{"import", "/no/such/file.knw"}, true, 1, "Can't open indicated file"},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.args, c.with_folder);
    EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    if (c.status == 2) {
      EXPECT_NE(o.err.find("usage: quibrel-store"), std::string::npos);
    }
  }
  dir_.Write("junk.knw", "this is not a tree");
  Outcome junk = Run({"import", dir_ / "junk.knw"});
  EXPECT_EQ(junk.status, 1);
  EXPECT_NE(junk.err.find("Invalid knowledge tree file"), std::string::npos);
  EXPECT_EQ(Run({"trees"}).out, "") << "a refused file adds nothing";
}

}  // namespace
}  // namespace quibrel
