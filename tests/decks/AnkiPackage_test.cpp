#include "decks/AnkiPackage.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>

#include "base/XFunc.h"
#include "tests/support/AnkiPackageWriter.h"
#include "tests/support/TempFolder.h"

namespace quibrel::decks {
namespace {

using testing::AnkiCollection;
using testing::TempFolder;

constexpr int64_t kBasic = 10;
constexpr int64_t kCloze = 11;

struct Unit {
  std::string question, answer;
  bool operator==(const Unit&) const = default;
};
using Tree = std::pair<std::string, std::vector<Unit>>;

std::vector<Tree> Trees(const DeckImport& got) {
  std::vector<Tree> trees;
  for (const KnowledgeTreeFile& t : got.trees) {
    Tree tree{ToNarrow(t.tree.name), {}};
    for (const KnowledgeUnit& u : t.units) {
      tree.second.push_back({ToNarrow(u.name), ToNarrow(u.description)});
      EXPECT_EQ(u.remaining, t.tree.default_count);
    }
    trees.push_back(tree);
  }
  return trees;
}

// Decks of every kind a collection holds: the default one (empty), a parent with a child, an
// empty one, a filtered one that borrowed a card.
AnkiCollection Sample(bool table_schema) {
  AnkiCollection c;
  c.table_schema = table_schema;
  c.decks = {{1, "Default"}, {100, "French"}, {101, "French::Verbs"}, {102, "Empty"}, {103, "Filtered"}};
  c.note_types = {{kBasic, false}, {kCloze, true}};
  c.notes = {
      {5, kBasic, "chat<img src=\"cat.jpg\">\x1f<b>cat</b><br>[sound:cat.mp3]\x1f", {{100}}},
      {3, kBasic, "manger\x1f" "to eat\x1f" "&lt;irregular&gt;", {{101, 1}, {100, 0}}},  // first card: ord 0
      {7, kCloze, "{{c1::Paris::city}} is the capital of {{c2::France}}\x1f" "Extra", {{103, 0, 100}}},
      {8, kBasic, "\x1f<br>", {{100}}},           // nothing in it
      {9, kBasic, "chat\x1f" "cat", {{100}}},     // same as note 5 once media are gone
      {10, kBasic, "orphan\x1f" "no card", {}},   // never studied: no deck
      {11, kBasic, "aller\x1f" "to go", {{101}}},
  };
  return c;
}

const std::vector<Tree> kSampleTrees = {
    {"French", {{"manger", "to eat\n<irregular>"}, {"chat", "cat"},
                {"[city] is the capital of [\xE2\x80\xA6]", "Paris is the capital of France\nExtra"}}},
    {"French::Verbs", {{"aller", "to go"}}},
};

TEST(AnkiPackageTest, EachFormatGivesOneTreePerDeck) {
  struct Case {
    const char* format;
    bool table_schema;
    const char* file;
  } cases[] = {
      {"collection.anki2", false, "old.apkg"},
      {"collection.anki21", false, "newer.apkg"},
      {"collection.anki21b", true, "newest.colpkg"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    testing::WriteAnkiPackage(dir / c.file, Sample(c.table_schema), c.format);
    DeckImport got;
    std::string problem;
    double last_share = 0;
    ASSERT_TRUE(ReadDeckFile(dir / c.file, &got, &problem, [&](double share) {
      EXPECT_GE(share, last_share);
      last_share = share;
      return true;
    })) << c.format << ": " << problem;
    EXPECT_EQ(Trees(got), kSampleTrees) << c.format;
    EXPECT_EQ(got.dropped.media, 2u) << c.format;
    EXPECT_EQ(got.dropped.empty_notes, 1u) << c.format;
    EXPECT_EQ(got.dropped.duplicates, 1u) << c.format;
    EXPECT_EQ(got.dropped.empty_decks, 2u) << c.format;  // "Empty", "Filtered"
  }
  // Nothing of the unpacked collection stays behind.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    EXPECT_EQ(e.path().filename().string().rfind("quibrel-deck-", 0), std::string::npos) << e.path();
}

TEST(AnkiPackageTest, CancelStopsTheRead) {
  AnkiCollection c = Sample(false);
  for (int i = 0; i < 3000; ++i) c.notes.push_back({1000 + i, kBasic, "q" + std::to_string(i) + "\x1f" "a", {{100}}});
  TempFolder dir;
  testing::WriteAnkiPackage(dir / "big.apkg", c, "collection.anki21");
  DeckImport got;
  std::string problem;
  EXPECT_FALSE(ReadDeckFile(dir / "big.apkg", &got, &problem, [](double share) { return share < 0.5; }));
  EXPECT_NE(problem.find("cancelled"), std::string::npos) << problem;
  EXPECT_TRUE(got.trees.empty());
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

TEST(AnkiPackageTest, BadPackagesGiveAClearReason) {
  TempFolder dir;
  const std::string good = testing::WriteAnkiCollection(Sample(false), dir / "good.db");
  AnkiCollection no_notes = Sample(false);
  no_notes.notes.clear();
  AnkiCollection only_empty = Sample(false);
  only_empty.notes = {{1, kBasic, "\x1f", {{100}}}};
  std::string corrupt = good;
  for (size_t i = 1024; i < corrupt.size(); ++i) corrupt[i] = static_cast<char>(i * 7);  // pages past the header
  std::string view_db;
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "view.db").c_str(), &db);
    testing::Exec(db, "CREATE TABLE col (x); CREATE TABLE cards (x);"
                      "CREATE VIEW notes AS WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r)"
                      " SELECT i AS id, 0 AS mid, '' AS flds FROM r");
    sqlite3_close(db);
    view_db = dir.Read("view.db");
  }
  const std::string bomb = Zeros(3 << 20);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;  // empty: `raw` is the file
    std::string raw;
    const char* reason;
  } cases[] = {
      {"not_zip", {}, "PK but not a zip at all", "not a readable zip archive"},
      {"empty_file", {}, "", "not a readable zip archive"},
      {"no_collection", {{"media", "{}"}}, "", "holds no collection"},
      {"parent", {{"collection.anki2", good}, {"../evil", "x"}}, "", "unsafe name (\"../evil\""},
      {"nested_parent", {{"a/../../evil", "x"}, {"collection.anki2", good}}, "", "unsafe name"},
      {"absolute", {{"/etc/evil", "x"}, {"collection.anki2", good}}, "", "unsafe name"},
      {"not_sqlite", {{"collection.anki2", "just some text, long enough to be read"}}, "", "not a SQLite database"},
      {"short", {{"collection.anki21", "SQLite"}}, "", "not a SQLite database"},
      {"corrupt", {{"collection.anki2", corrupt}}, "", "damaged"},
      {"cut", {{"collection.anki2", good.substr(0, good.size() / 2)}}, "", "damaged"},
      {"not_zstd", {{"collection.anki21b", good}}, "", "cannot be unpacked"},
      {"zstd_cut", {{"collection.anki21b", testing::ZstdCompress(good).substr(0, 100)}}, "", "cut short"},
      {"bomb_stored", {{"collection.anki2", bomb}}, "", "larger than"},
      {"bomb_zstd", {{"collection.anki21b", testing::ZstdCompress(bomb)}}, "", "larger than"},
      {"no_notes", {{"collection.anki2", testing::WriteAnkiCollection(no_notes, dir / "n.db")}}, "", "holds no notes"},
      {"only_empty", {{"collection.anki2", testing::WriteAnkiCollection(only_empty, dir / "e.db")}}, "",
       "no note with a question or an answer"},
      {"view", {{"collection.anki2", view_db}}, "", "no \"notes\" table"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / (std::string(c.name) + ".apkg");
    if (c.entries.empty()) dir.Write(std::string(c.name) + ".apkg", c.raw);
    else testing::WriteZip(path, c.entries);
    DeckImport got;
    std::string problem;
    EXPECT_FALSE(ReadAnkiPackageCapped(path, 2 << 20, &got, &problem, {})) << c.name;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
    EXPECT_NE(problem.find(path), std::string::npos) << c.name << ": " << problem;
    EXPECT_TRUE(got.trees.empty()) << c.name;
  }
}

}  // namespace
}  // namespace quibrel::decks
