#include "base/TextMatching.h"

#include <gtest/gtest.h>

#include "base/TextConversion.h"

namespace quibrel {
namespace {

TEST(TextMatching, UpperCyrillicRaisesAsciiAndWindows1251SmallLetters) {
  EXPECT_EQ(UpperCyrillic("abc"), "ABC");
  EXPECT_EQ(UpperCyrillic("\xE0\xFF\xB8\xC0z1"), "\xC0\xDF\xB8\xC0Z1");  // ё (0xB8) stays
}

TEST(TextMatching, CompareNoCaseFoldsScriptsAndStaysTotal) {
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"apple", "APPLE", 1},            // equal when folded: bytes decide ("a" > "A")
      {"apple", "Banana", -1},          // unlike a byte compare
      {"ÉCOLE", "école", -1},
      {"école", "ecole", 1},
      {"ЁЖИК", "ёжик", -1},
      {"жук", "ЯБЛОКО", -1},
      {"ΣΟΦΙΑ", "σοφια", -1},
      {"ŁÓDŹ", "łódź", -1},
      {"ab", "abc", -1},
      {"", "", 0},
      {"same", "same", 0},
      {"\xFF", "\xFE", 1},              // malformed bytes still give an order
  };
  for (const auto& c : cases) {
    int r = CompareNoCase(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    int back = CompareNoCase(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
  // Folding, not bytes, decides as soon as the folded texts differ.
  EXPECT_LT(CompareNoCase("ёжик", "ЁЖИЛ"), 0);
  EXPECT_LT(CompareNoCase("école", "ÉCOLF"), 0);
  EXPECT_LT(CompareNoCase("σοφια", "ΣΟΦΙΒ"), 0);
}

TEST(TextMatching, SearchAndReplace) {
  const std::u16string t = u"abcabc";
  struct Case {
    std::u16string pattern;
    int32_t start, from, last;
  } cases[] = {
      {u"bc", 0, 1, -1},
      {u"bc", 2, 4, 1},
      {u"bc", -5, 1, 4},  // negative: from the start / from the end
      {u"bc", 6, -1, 4},  // at the end: nothing from there, everything before
      {u"bc", 99, -1, 4},
      {u"x", 0, -1, -1},
      {u"abcabc", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindFrom(t, c.pattern, c.start), c.from) << c.start;
    EXPECT_EQ(FindLast(t, c.pattern, c.start), c.last) << c.start;
    EXPECT_EQ(FindLast(ToNarrow(t), ToNarrow(c.pattern), c.start), c.last) << c.start;
  }
  EXPECT_EQ(FindFrom(u"", u"", 0), -1);

  EXPECT_EQ(ReplaceAll("aaaa", "aa", "a"), "aa");  // non-overlapping, one pass
  EXPECT_EQ(ReplaceAll("x.y.z", ".", "\\\\"), "x\\\\y\\\\z");
  EXPECT_EQ(ReplaceAll("abc", "", "X"), "abc");
  EXPECT_EQ(ReplaceAll("", "a", "b"), "");

  EXPECT_TRUE(IsDigits(u"0123456789"));
  EXPECT_FALSE(IsDigits(u""));
  EXPECT_FALSE(IsDigits(u"12a"));
  EXPECT_FALSE(IsDigits(u"\u0661"));  // only ASCII digits count
}

}  // namespace
}  // namespace quibrel
