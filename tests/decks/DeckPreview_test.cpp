#include "decks/DeckPreview.h"

#include <gtest/gtest.h>

namespace quibrel::decks {
namespace {

KnowledgeTreeFile Tree(const std::u16string& name, int units, const std::u16string& question = u"q") {
  KnowledgeTreeFile file;
  file.tree.name = name;
  for (int i = 0; i < units; ++i) {
    KnowledgeUnit unit;
    unit.name = question + std::u16string(1, static_cast<char16_t>(u'0' + i));
    unit.description = u"a";
    unit.remaining = i;
    file.units.push_back(unit);
  }
  return file;
}

TEST(DeckPreview, ShowsEveryTreeItsFirstRowsAndWhatIsDropped) {
  DeckImport deck;
  deck.trees.push_back(Tree(u"One", 3));
  deck.trees.push_back(Tree(u"Two\nlines", 1, u"line\r\nbreak\rand\ttab "));
  deck.trees.push_back(Tree(u"Long", 1, std::u16string(58, u'x') + u"\u00e9\u00e9"));
  deck.dropped = {1, 2, 1};
  EXPECT_EQ(DescribeImport(deck, 2),
            "Tree \"One\": 3 units\n  q0 | a | 0\n  q1 | a | 1\n  ... and 1 more\n"
            "Tree \"Two / lines\": 1 unit\n  line / break / and tab 0 | a | 0\n"
            "Tree \"Long\": 1 unit\n  " + std::string(58, 'x') + "\xC3\xA9... | a | 0\n"
            "Dropped: 1 media reference, 2 empty notes, 1 duplicate\n");
  EXPECT_EQ(DescribeImport(DeckImport{}, 5), "Dropped: nothing\n");
}

}  // namespace
}  // namespace quibrel::decks
