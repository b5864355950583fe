#include "decks/KvtmlDeck.h"
#include "decks/DeckImport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/TextConversion.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace quibrel::decks {
namespace {

using testing::TempFolder;

std::string Entry(const std::string& translations) { return "<entry>" + translations + "</entry>\n"; }
std::string Tr(int id, const std::string& text, const std::string& comment = "") {
  return "<translation id=\"" + std::to_string(id) + "\"><text>" + text + "</text>" +
         (comment.empty() ? "" : "<comment>" + comment + "</comment>") + "</translation>";
}
std::string Kvtml(const std::string& title, const std::string& entries, int languages = 3) {
  std::string ids;
  for (int i = 0; i < languages; ++i) ids += "<identifier id=\"" + std::to_string(i) + "\"><name>L</name></identifier>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE kvtml PUBLIC \"kvtml2.dtd\" \"http://edu.kde.org/kvtml/kvtml2.dtd\">\n"
         "<kvtml version=\"2.0\"><information>" +
         (title.empty() ? "" : "<title>" + title + "</title>") + "</information><identifiers>" + ids +
         "</identifiers><entries>\n" + entries + "</entries></kvtml>\n";
}

struct Unit {
  std::string question, answer;
  bool operator==(const Unit&) const = default;
};
std::vector<Unit> Units(const DeckTree& tree) {
  std::vector<Unit> units;
  for (const KnowledgeUnit& u : tree.units) units.push_back({ToNarrow(u.name), ToNarrow(u.description)});
  return units;
}

// A file as a vocabulary editor saves it: three languages, lessons with a sub-lesson and an empty
// one, entries in no lesson, and what a unit cannot hold.
TEST(KvtmlDeckTest, LessonsBecomeTreesInTheChosenLanguages) {
  TempFolder dir;
  dir.Write("p.kvtml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kvtml version=\"2.0\"><information><title>Words</title>"
            "</information><identifiers><identifier id=\"0\"><name>English</name></identifier><identifier id=\"1\">"
            "<locale>de</locale></identifier><identifier id=\"2\"><name>French</name></identifier></identifiers><entries>"
            "<entry id=\"0\"><translation id=\"0\"><text>one</text><image>a.png</image></translation>"
            "<translation id=\"1\"><text>eins</text><sound>b.ogg</sound></translation>"
            "<translation id=\"2\"><text>un</text></translation></entry>"
            "<entry id=\"1\"><translation id=\"0\"><text>two</text><multiplechoice><choice>x</choice>"
            "</multiplechoice><example>two cats</example></translation><translation id=\"1\"><text>zwei</text>"
            "</translation></entry>"
            "<entry id=\"2\"><translation id=\"0\"><text>go</text><conjugation><tense name=\"p\"/></conjugation>"
            "</translation><translation id=\"1\"><text>gehen</text><comparison><comparative>x</comparative>"
            "</comparison></translation></entry>"
            "<entry id=\"3\"><translation id=\"2\"><text>trois</text></translation></entry>"
            "<entry id=\"4\"><translation id=\"0\"><text>free</text></translation><translation id=\"1\">"
            "<text>frei</text></translation></entry></entries><lessons>"
            "<container><name>Lesson A</name><entry id=\"0\"/><entry id=\"3\"/></container>"
            "<container><name>Lesson B</name><entry id=\"1\"/><container><name>Sub</name><entry id=\"2\"/>"
            "<entry id=\"0\"/></container></container><container><name>Empty</name></container>"
            "</lessons></kvtml>");
  const struct {
    size_t question, answer;
    std::string trees;
    uint32_t empty_questions;
  } kCases[] = {
      {0, 1, "Lesson A: one|eins\nun; Lesson B: two|zwei; Lesson B::Sub: go|gehen; Words: free|frei; ", 1},
      {2, 0, "Lesson A: un|one\neins; trois|; ", 3},
  };
  for (const auto& c : kCases) {
    ImportOptions options;
    options.question_language = c.question;
    options.answer_language = c.answer;
    DeckImport got;
    std::string problem;
    ASSERT_TRUE(ReadKvtmlDeck(dir / "p.kvtml", &got, &problem, {}, options)) << problem;
    std::string trees;
    for (const DeckTree& tree : got.trees) {
      trees += ToNarrow(tree.tree.name) + ":";
      for (const Unit& u : Units(tree)) trees += " " + u.question + "|" + u.answer + ";";
      trees += " ";
    }
    EXPECT_EQ(trees, c.trees) << c.question;
    const DroppedItems& d = got.dropped;
    EXPECT_EQ(std::vector<uint32_t>({d.images, d.sounds, d.choices, d.examples, d.conjugations, d.comparisons,
                                     d.empty_decks, d.empty_questions}),
              std::vector<uint32_t>({1, 1, 1, 1, 1, 1, 1, c.empty_questions}));
    EXPECT_EQ(got.languages, std::vector<std::string>({"English", "de", "French"}));
  }
  ImportOptions beyond;
  beyond.answer_language = 3;
  DeckImport got;
  std::string problem;
  EXPECT_FALSE(ReadKvtmlDeck(dir / "p.kvtml", &got, &problem, {}, beyond));
  EXPECT_NE(problem.find("has 3 languages; there is no language 4"), std::string::npos) << problem;
}

TEST(KvtmlDeckTest, EntriesBecomeUnits) {
  TempFolder dir;
  const std::string body =
      Entry(Tr(0, "Hund", "animal") + Tr(1, "dog", "pet") + Tr(2, "chien")) +
      Entry(Tr(1, " cat ") + Tr(0, "Katze")) +                           // order by language, trimmed
      Entry(Tr(0, "Haus") + Tr(1, "house", "house")) +                    // a comment like the answer
      Entry(Tr(0, "") + Tr(1, "") + Tr(2, "only third")) +                // nothing to ask
      Entry(Tr(0, "", "just a note") + Tr(1, "")) +                         // empty
      Entry(Tr(0, "Hund", "animal") + Tr(1, "dog", "pet") + Tr(2, "chien")) +  // repeat
      Entry(Tr(0, "nur Frage")) + Entry(Tr(1, "only answer")) +
      Entry(Tr(0, "&lt;b&gt; &amp; <![CDATA[<i>]]>") + Tr(1, "\xC3\xA9t\xC3\xA9"));
  dir.Write("v.kvtml", Kvtml("German &amp; more", body));
  DeckImport got;
  std::string problem;
  int calls = 0;
  ASSERT_TRUE(ReadKvtmlDeck(dir / "v.kvtml", &got, &problem, [&](double) { return ++calls > 0; })) << problem;
  ASSERT_EQ(got.trees.size(), 1u);
  EXPECT_EQ(ToNarrow(got.trees[0].tree.name), "German & more");
  const std::vector<Unit> expected = {{"Hund", "dog\nanimal\npet\nchien"}, {"Katze", "cat"},
                                      {"Haus", "house"}, {"nur Frage", ""},
                                      {"<b> & <i>", "\xC3\xA9t\xC3\xA9"}};
  EXPECT_EQ(Units(got.trees[0]), expected);
  EXPECT_EQ(got.dropped.empty_questions, 2u) << "only the third language, only the answer";
  EXPECT_EQ(got.dropped.empty_notes, 1u) << "only a comment";
  EXPECT_EQ(got.dropped.duplicates, 1u);
  for (const KnowledgeUnit& u : got.trees[0].units) EXPECT_EQ(u.remaining, got.trees[0].tree.default_count);

  dir.Write("untitled.kvtml", Kvtml("", Entry(Tr(0, "a") + Tr(1, "b"))));
  ASSERT_TRUE(ReadKvtmlDeck(dir / "untitled.kvtml", &got, &problem, {})) << problem;
  EXPECT_EQ(ToNarrow(got.trees[0].tree.name), "untitled");

  // The first version of the format, still found in the wild.
  dir.Write("old.kvtml", "<?xml version=\"1.0\"?><kvtml title=\"Old\"><e><o>a</o><t>b</t><t>c</t></e>"
                         "<e><o>q</o><t></t></e><e><o/><t/></e></kvtml>");
  ASSERT_TRUE(ReadKvtmlDeck(dir / "old.kvtml", &got, &problem, {})) << problem;
  EXPECT_EQ(ToNarrow(got.trees[0].tree.name), "Old");
  EXPECT_EQ(Units(got.trees[0]), (std::vector<Unit>{{"a", "b\nc"}, {"q", ""}}));
  EXPECT_EQ(got.dropped.empty_notes, 1u);
}

TEST(KvtmlDeckTest, CancelStopsTheRead) {
  TempFolder dir;
  std::string body;
  for (int i = 0; i < 3000; ++i) body += Entry(Tr(0, "q" + std::to_string(i)) + Tr(1, "a"));
  dir.Write("big.kvtml", Kvtml("t", body));
  DeckImport got;
  std::string problem;
  EXPECT_FALSE(ReadKvtmlDeck(dir / "big.kvtml", &got, &problem, [](double) { return false; }));
  EXPECT_NE(problem.find("cancelled"), std::string::npos) << problem;
  EXPECT_TRUE(got.trees.empty());
}

TEST(KvtmlDeckTest, BadFilesGiveAClearReason) {
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE kvtml [<!ENTITY a \"lollollollollollollollollollol\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">"
      "]><kvtml version=\"2.0\"><entries><entry><translation id=\"0\"><text>&i;</text>"
      "</translation></entry></entries></kvtml>";
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE kvtml [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<kvtml version=\"2.0\"><entries><entry><translation id=\"0\"><text>&x;</text>"
      "</translation></entry></entries></kvtml>";
  const std::string external_dtd =
      "<?xml version=\"1.0\"?><!DOCTYPE kvtml SYSTEM \"http://127.0.0.1:9/kvtml.dtd\">"
      "<kvtml version=\"2.0\"><entries><entry><translation id=\"0\"><text>&undeclared;</text>"
      "</translation></entry></entries></kvtml>";
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"laughs", laughs, "entit"},
      {"external", external, "entity \"&x;\""},
      {"external_dtd", external_dtd, "entity \"&undeclared;\""},
      {"not_xml", "hello, world", "not a readable XML file"},
      {"cut", Kvtml("t", Entry(Tr(0, "a"))).substr(0, 200), "not a readable XML file (line"},
      {"other_root", "<?xml version=\"1.0\"?><html><body/></html>", "not a KVTML"},
      {"no_entries", Kvtml("t", ""), "no vocabulary entries"},
      {"only_empty", Kvtml("t", Entry(Tr(0, " ") + Tr(1, ""))), "no vocabulary entries"},
      {"old_only_empty", "<?xml version=\"1.0\"?><kvtml title=\"Old\"><e><o/><t/></e><e><o></o><t>x</t></e></kvtml>",
       "no vocabulary entries"},
      {"binary", std::string("\x00\xff\xfe\x01kvtml", 9), "not a readable XML file"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    const std::string path = dir / (std::string(c.name) + ".kvtml");
    dir.Write(std::string(c.name) + ".kvtml", c.bytes);
    DeckImport got;
    std::string problem;
    EXPECT_FALSE(ReadKvtmlDeck(path, &got, &problem, {})) << c.name;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
    EXPECT_NE(problem.find(path), std::string::npos) << c.name << ": " << problem;
    EXPECT_TRUE(got.trees.empty()) << c.name;
  }
}

TEST(KvtmlDeckTest, OnlyRegularFilesOfBoundedSize) {
  TempFolder dir;
  for (const char* ext : {".kvtml", ".apkg"}) {
    ASSERT_EQ(mkfifo((dir / ("fifo" + std::string(ext))).c_str(), 0600), 0);
    std::ofstream(dir / ("huge" + std::string(ext))).close();
    std::filesystem::resize_file(dir / ("huge" + std::string(ext)), (uint64_t{1} << 30) + 1);  // sparse
  }
  std::filesystem::create_directory(dir / "folder.kvtml");
  std::filesystem::create_symlink("/dev/zero", dir / "device.kvtml");
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir / "fifo.kvtml", "not a regular file"},
      {dir / "device.kvtml", "not a regular file"},
      {dir / "folder.kvtml", "not a regular file"},
      {dir / "huge.kvtml", "larger than 512 MiB"},
      {dir / "missing.kvtml", "Cannot open"},
      {dir / "fifo.apkg", "not a regular file"},
      {dir / "huge.apkg", "larger than 512 MiB"},
  };
  for (const Case& c : cases) {
    DeckImport got;
    std::string problem;
    EXPECT_FALSE(ReadDeckFile(c.path, &got, &problem)) << c.path;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.path << ": " << problem;
  }
}

// The vocabulary files Debian ships all import, one unit per entry that has something to ask or
// to answer with (a repeated entry is counted as dropped instead).
TEST(KvtmlDeckTest, DebianVocabularyFilesImport) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(KVTML_DATA_DIR))
    if (e.path().extension() == ".kvtml") files.push_back(e.path().string());
  ASSERT_GT(files.size(), 100u) << "install kdeedu-kvtml-data (scripts/install-deps.sh)";

  TempFolder dir;
  const std::string listing = dir / "counts.txt";
  std::vector<std::string> args = {"python3", KVTML_COUNT_SCRIPT};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  ASSERT_EQ(posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::map<std::string, size_t> expected;
  std::istringstream lines(dir.Read("counts.txt"));
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    expected[line.substr(0, tab)] = std::stoul(line.substr(tab + 1));
  }
  ASSERT_EQ(expected.size(), files.size());
  size_t units = 0;
  for (const std::string& file : files) {
    DeckImport got;
    std::string problem;
    ASSERT_TRUE(ReadDeckFile(file, &got, &problem)) << problem;
    ASSERT_EQ(got.trees.size(), 1u) << file;
    EXPECT_FALSE(got.trees[0].tree.name.empty()) << file;
    EXPECT_EQ(got.trees[0].units.size() + got.dropped.duplicates, expected[file]) << file;
    units += got.trees[0].units.size();
  }
  EXPECT_GT(units, 10000u);
}

}  // namespace
}  // namespace quibrel::decks
