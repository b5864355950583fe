/*
 * Checks the UTF-16 and UTF-8 conversions and the number formatters. Valid texts must round-trip
 * both ways. Each bad unit or byte must map to U+FFFD while the text after it survives.
 */
#include "base/TextConversion.h"

#include <gtest/gtest.h>

namespace quibrel {
namespace {

TEST(TextConversion, NarrowAndWideConvertWholeTexts) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  } round_trips[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"\u0416\u0443\u0440\u043D\u0430\u043B \u00E9t\u00E9", "Журнал été"},  // longer in bytes
      {u"\U0001F600!", "\xF0\x9F\x98\x80!"},
  };
  // Each pair is checked in both directions, so one case proves ToNarrow and ToWide undo each
  // other for valid text.
  for (const auto& c : round_trips) {
    EXPECT_EQ(ToNarrow(c.wide), c.narrow);
    EXPECT_EQ(ToWide(c.narrow), c.wide);
  }
  // Lone surrogates and malformed UTF-8 become U+FFFD; nothing after them is lost.
  EXPECT_EQ(ToNarrow(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(ToNarrow(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
  struct Bad {
    std::string narrow;
    std::u16string wide;
  } bad[] = {
      {"a\xFFz", u"a\uFFFDz"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE2\x82", u"\uFFFD"},                // truncated at the end
      {"\xE2\x82z", u"\uFFFDz"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  // Streaming the narrow input lets a failing case show which malformed bytes it was.
  for (const auto& c : bad) EXPECT_EQ(ToWide(c.narrow), c.wide) << c.narrow;
}

TEST(TextConversion, NumbersAsDecimalAndHex) {
  EXPECT_EQ(NumberToText(0), "0");
  EXPECT_EQ(NumberToText(4294967295u), "4294967295");
  EXPECT_EQ(NumberToText(255, true), "0xff");
  // The minimum int is written as -2147483647 - 1 because the literal 2147483648 does not fit an
  // int, so negating it would not give an int.
  EXPECT_EQ(SignedToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(SignedToText(42), "42");
}

}  // namespace
}  // namespace quibrel
