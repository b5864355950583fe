#include "decks/KvtmlExport.h"

#include <gtest/gtest.h>

#include "base/TextConversion.h"
#include "decks/KvtmlDeck.h"
#include "html/PageText.h"

namespace quibrel::decks {
namespace {

KnowledgeUnit Typed(const std::string& question, const std::string& answer) {
  KnowledgeUnit unit;
  unit.name = html::ForStore(ToWide(question));
  unit.description = html::ForStore(ToWide(answer));
  unit.remaining = 2;
  return unit;
}

// Typed texts written as a vocabulary file read back as typed, each unit one entry of one lesson
// named as the tree; only what XML cannot carry changes.
TEST(KvtmlExport, ReadsBackAsTypedInOneLessonNamedAsTheTree) {
  const struct {
    std::string typed, read;
  } kCases[] = {
      {"plain", "plain"},
      {"=1+1", "=1+1"},  // a vocabulary trainer runs no formulas: no guard
      {"less-than is &lt;", "less-than is &lt;"},
      {"<b> & \"x\" 'y'", "<b> & \"x\" 'y'"},
      {"two\nlines", "two\nlines"},
      {"three\r\nlines", "three\nlines"},
      {"tab\there", "tab\there"},
      {"bell\x07 and nul-free", "bell and nul-free"},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xE6\x97\xA5\xE6\x9C\xAC \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
  };
  std::vector<KnowledgeUnit> units;
  for (const auto& c : kCases) units.push_back(Typed(c.typed, "answer: " + c.typed));
  const std::string bytes = EncodeKvtml(html::ForStore(u"Words & <more>"), units);

  DeckImport deck;
  std::string problem;
  ASSERT_TRUE(ReadKvtmlDeckBytes(bytes, "w.kvtml", &deck, &problem)) << problem << "\n" << bytes;
  ASSERT_EQ(deck.trees.size(), 1u) << bytes;
  EXPECT_EQ(deck.trees[0].tree.name, u"Words & <more>");
  ASSERT_EQ(deck.trees[0].units.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(deck.trees[0].units.question(i), kCases[i].read) << kCases[i].typed;
    EXPECT_EQ(deck.trees[0].units.answer(i), "answer: " + kCases[i].read) << kCases[i].typed;
  }
  EXPECT_EQ(deck.dropped.empty_notes + deck.dropped.duplicates + deck.dropped.empty_questions, 0u);
}

// An empty tree is a well-formed file; reading it back finds nothing to import and says so.
TEST(KvtmlExport, AnEmptyTreeIsAWellFormedFile) {
  DeckImport deck;
  std::string problem;
  const std::string bytes = EncodeKvtml(u"Empty", {});
  EXPECT_FALSE(ReadKvtmlDeckBytes(bytes, "e.kvtml", &deck, &problem)) << bytes;
  EXPECT_EQ(problem.find("line "), std::string::npos) << "not a parse error: " << problem;
}

TEST(KvtmlExport, KnowsItsExtensionInEitherCase) {
  EXPECT_TRUE(IsKvtmlPath("/a/b.kvtml"));
  EXPECT_TRUE(IsKvtmlPath("B.KVTML"));
  EXPECT_FALSE(IsKvtmlPath("b.kvtml.csv"));
  EXPECT_FALSE(IsKvtmlPath("kvtml"));
}

}  // namespace
}  // namespace quibrel::decks
