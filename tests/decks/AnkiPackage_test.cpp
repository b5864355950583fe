#include "decks/AnkiPackage.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/TextConversion.h"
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
  for (const DeckTree& t : got.trees) {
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

// A collection is a database from anywhere: what it makes SQLite compute or hand out is bounded.
TEST(AnkiPackageTest, HostileCollectionsStopAtTheirLimits) {
  TempFolder dir;
  auto database = [&](const std::string& name, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open((dir / name).c_str(), &db);
    testing::Exec(db, sql);
    sqlite3_close(db);
    return dir.Read(name);
  };
  const std::string kTables = "CREATE TABLE col (decks, models); CREATE TABLE cards (nid, did, odid, ord, id);";
  // Reading this column would take gigabytes and minutes. The schema is rewritten after the
  // insert, as a crafted file's is, so that making the fixture costs nothing.
  const std::string generated = database(
      "generated.db", kTables +
                          "CREATE TABLE notes (id integer primary key, mid, flds); INSERT INTO notes VALUES (1, 1, 'a');"
                          "INSERT INTO cards VALUES (1, 1, 0, 0, 1); PRAGMA writable_schema = ON;"
                          "UPDATE sqlite_master SET sql = 'CREATE TABLE notes (id integer primary key, mid, flds "
                          "GENERATED ALWAYS AS (printf(''%.*c'', 900000000, ''x'')) VIRTUAL)' WHERE name = 'notes';");
  const std::string stored = database(
      "stored.db", kTables + "CREATE TABLE notes (id integer primary key, mid, flds GENERATED ALWAYS AS ('x') STORED);");
  const std::string virtual_table =
      database("virtual.db", kTables + "CREATE VIRTUAL TABLE notes USING fts5(id, mid, flds);");
  AnkiCollection big = Sample(false);
  big.notes.push_back({20, kBasic, std::string(64 << 10, 'q') + "\x1f" "a", {{100}}});
  const std::string big_field = testing::WriteAnkiCollection(big, dir / "big.db");
  const std::string good = testing::WriteAnkiCollection(Sample(false), dir / "good.db");

  struct Case {
    const char* name;
    std::string collection;
    PackageLimits limits;
    const char* reason;
  };
  PackageLimits small_values, no_time, little_text;
  small_values.value_bytes = 16 << 10;
  no_time.deadline_ms = 0;
  little_text.text_per_package_byte = 0;
  little_text.text_bytes_extra = 64;
  const Case cases[] = {
      {"generated", generated, {}, "column \"flds\" of its \"notes\" table is computed"},
      {"stored", stored, {}, "is computed"},
      {"virtual", virtual_table, {}, "\"notes\" is a virtual table"},
      {"big_field", big_field, small_values, "a value too large to read"},
      {"deadline", good, no_time, "took too long"},
      {"text", good, little_text, "more note text than a package of its size"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / (std::string(c.name) + ".apkg");
    testing::WriteZip(path, {{"collection.anki2", c.collection}});
    DeckImport got;
    std::string problem;
    EXPECT_FALSE(ReadAnkiPackageLimited(path, c.limits, &got, &problem, {})) << c.name;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.name << ": " << problem;
    EXPECT_TRUE(got.trees.empty()) << c.name;
  }
  // The same limits leave an honest package alone.
  testing::WriteZip(dir / "big.apkg", {{"collection.anki2", big_field}});
  DeckImport got;
  std::string problem;
  EXPECT_TRUE(ReadAnkiPackageLimited(dir / "big.apkg", PackageLimits{}, &got, &problem, {})) << problem;
}

// A read killed half-way leaves its unpacked collection; the next read removes it, and only it.
TEST(AnkiPackageTest, KilledReadsLeftoversGoAtTheNextRead) {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();  // this test's own
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  auto leftover = [&](const std::string& name) {
    std::filesystem::create_directories(tmp / name);
    std::ofstream(tmp / name / "collection-abc123") << "x";
    return tmp / name;
  };
  const auto killed = leftover("quibrel-deck-" + std::to_string(dead) + "-AbC123");
  const auto running = leftover("quibrel-deck-" + std::to_string(getpid()) + "-AbC123");
  const auto older_name_stale = leftover("quibrel-deck-Xy12zW");
  const auto older_name_fresh = leftover("quibrel-deck-Xy12zQ");
  const auto someone_elses = leftover("quibrel-deckish-1-AbC123");
  std::filesystem::last_write_time(older_name_stale, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));

  TempFolder dir;
  testing::WriteAnkiPackage(dir / "good.apkg", Sample(false), "collection.anki2");
  DeckImport got;
  std::string problem;
  ASSERT_TRUE(ReadDeckFile(dir / "good.apkg", &got, &problem)) << problem;
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_FALSE(std::filesystem::exists(older_name_stale));
  EXPECT_TRUE(std::filesystem::exists(running / "collection-abc123"));
  EXPECT_TRUE(std::filesystem::exists(older_name_fresh / "collection-abc123"));
  EXPECT_TRUE(std::filesystem::exists(someone_elses / "collection-abc123"));
}

}  // namespace
}  // namespace quibrel::decks
