#include "decks/DeckPreview.h"

#include <gtest/gtest.h>

namespace quibrel::decks {
namespace {

DeckTree Tree(const std::u16string& name, int units, const std::string& question = "q") {
  DeckTree file;
  file.tree.name = name;
  for (int i = 0; i < units; ++i) file.units.Add(question + std::string(1, static_cast<char>('0' + i)), "a", i);
  return file;
}

TEST(DeckPreview, ShowsEveryTreeItsFirstRowsAndWhatIsDropped) {
  DeckImport deck;
  deck.trees.push_back(Tree(u"One", 3));
  deck.trees.push_back(Tree(u"Two\nlines", 1, "line\r\nbreak\rand\ttab "));
  deck.trees.push_back(Tree(u"Long", 1, std::string(58, 'x') + "\u00e9\u00e9"));
  deck.dropped = {1, 2, 1, 3, 1};
  EXPECT_EQ(DescribeImport(deck, 2, PreviewTexts{}),
            "Tree \"One\": 3 units\n  q0 | a | 0\n  q1 | a | 1\n  ... and 1 more\n"
            "Tree \"Two / lines\": 1 unit\n  line / break / and tab 0 | a | 0\n"
            "Tree \"Long\": 1 unit\n  " + std::string(58, 'x') + "\xC3\xA9... | a | 0\n"
            "Dropped: 1 media reference, 2 empty notes, 1 unit with an empty question, 1 duplicate, "
            "3 empty decks\n");
  EXPECT_EQ(DescribeImport(DeckImport{}, 5, PreviewTexts{}), "Dropped: nothing\n");
}

TEST(DeckPreview, TakesEveryWordFromTheGivenTexts) {
  PreviewTexts fr;
  fr.tree = "Arbre \xC2\xAB %1 \xC2\xBB : %2";
  fr.units_one = "%1 unit\xC3\xA9";
  fr.units_many = "%1 unit\xC3\xA9s";
  fr.more = "... et %1 de plus";
  fr.dropped = "Ignor\xC3\xA9 : %1";
  fr.list_separator = " ; ";
  fr.dropped_nothing = "Rien n'est ignor\xC3\xA9";
  fr.media_one = "%1 m\xC3\xA9" "dia";
  fr.media_many = "%1 m\xC3\xA9" "dias";
  fr.empty_one = "%1 note vide";
  fr.empty_many = "%1 notes vides";
  fr.duplicates_one = "%1 doublon";
  fr.duplicates_many = "%1 doublons";
  DeckImport deck;
  // A name that looks like a placeholder is shown as it is.
  deck.trees.push_back(Tree(u"%2 %1", 2));
  deck.dropped = {2, 1, 0};
  EXPECT_EQ(DescribeImport(deck, 1, fr),
            "Arbre \xC2\xAB %2 %1 \xC2\xBB : 2 unit\xC3\xA9s\n  q0 | a | 0\n  ... et 1 de plus\n"
            "Ignor\xC3\xA9 : 2 m\xC3\xA9" "dias ; 1 note vide\n");
  EXPECT_EQ(DescribeImport(DeckImport{}, 1, fr), "Rien n'est ignor\xC3\xA9\n");
}

// A table's preview says how it was read: its encoding, its first row and markup.
TEST(DeckPreview, SaysHowATableWasRead) {
  const struct {
    TableFacts facts;
    std::string lines;
  } kCases[] = {
      {{"UTF-8", false, false, "cat | Katze", false, false},
       "Text encoding: UTF-8\nFirst row imported as a unit: cat | Katze\n"},
      {{"Windows-1252", true, true, "Question | Answer", false, false},
       "Text encoding: Windows-1252\nFirst row left out as a header: Question | Answer\n"},
      {{"UTF-8", true, false, "Word | Meaning", true, false},
       "Text encoding: UTF-8\nFirst row imported as a unit, although it looks like a header: Word | Meaning\n"
       "Fields read as plain text, although most look like HTML\n"},
      {{"UTF-16LE", false, false, "", true, true},
       "Text encoding: UTF-16LE\nFields read as HTML: tags dropped, entities decoded\n"},
      {{}, "" /* not a table */},
  };
  for (const auto& c : kCases) {
    DeckImport deck;
    deck.table = c.facts;
    EXPECT_EQ(DescribeImport(deck, 1, PreviewTexts{}), c.lines + "Dropped: nothing\n") << c.lines;
  }
}

TEST(DeckPreview, FillInReplacesEachPlaceholderOnce) {
  const struct {
    std::string pattern, filled;
  } cases[] = {
      {"%1 and %2", "a%2 and b"},
      {"%2%1%2", "ba%2b"},
      {"100% %3 %0 %", "100% %3 %0 %"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FillIn(c.pattern, {"a%2", "b"}), c.filled) << c.pattern;
}

}  // namespace
}  // namespace quibrel::decks
