/*
 * Exercises PercentEncode, PercentDecode and FileUri. Encoding writes every byte as %XX in
 * upper-case hex except ASCII letters, digits, "-", ".", "_", "~" and bytes in the keep set;
 * decoding accepts either hex case, leaves malformed escapes as written and turns "+" into a space
 * only when asked.
 */
#include "base/PercentEncoding.h"

#include <gtest/gtest.h>

namespace quibrel {
namespace {

using namespace std::string_literals;

TEST(PercentEncoding, EncodesAllButUnreservedAndKeptBytes) {
  const struct {
    std::string text, keep, encoded;
  } cases[] = {
      {"Az09-._~", "", "Az09-._~"},
      {"a b&c=d?e#f%g+h/i", "", "a%20b%26c%3Dd%3Fe%23f%25g%2Bh%2Fi"},
      {"r\xC3\xA9sum\xC3\xA9\r\n", "", "r%C3%A9sum%C3%A9%0D%0A"},
      {"a\0b"s, "", "a%00b"},
      // A NUL in the kept set never lets a NUL byte through.
      {"a\0b"s, "\0"s, "a%00b"},
      {"/home/a b/x@y", "/@", "/home/a%20b/x@y"},
      {"\xFF\x80", "", "%FF%80"},
  };
  // Multi-byte UTF-8 and bytes such as FF are escaped byte by byte.
  for (const auto& c : cases) EXPECT_EQ(PercentEncode(c.text, c.keep), c.encoded) << c.encoded;
}

TEST(PercentEncoding, DecodesEscapesAndLeavesMalformedOnesAsTheyAre) {
  const struct {
    std::string text;
    bool plus_is_space;
    std::string decoded;
  } cases[] = {
      {"a%20b%2fc%2F", false, "a b/c/"},
      {"%C3%a9", false, "\xC3\xA9"},
      {"%00x", false, "\0x"s},
      {"100%", false, "100%"},
      {"%4", false, "%4"},
      {"%4g%G4%%41", false, "%4g%G4%A"},
      {"a+b%2B", false, "a+b+"},
      {"a+b%2B", true, "a b+"},
      {"", true, ""},
  };
  // In "%4g%G4%%41" the bad escapes and the lone "%" stay, then "%41" decodes to "A"; a trailing
  // "%" or "%4" also stays.
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.text, c.plus_is_space), c.decoded) << c.text;
}

TEST(PercentEncoding, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(PercentDecode(PercentEncode(all)), all);
  // Plus-as-space decoding still round-trips because encoding writes "+" as %2B.
  EXPECT_EQ(PercentDecode(PercentEncode(all, "/:@"), true), all);
}

TEST(PercentEncoding, FileUriKeepsTheFolderSeparators) {
  EXPECT_EQ(FileUri("/opt/Quibrel/help/"), "file:///opt/Quibrel/help/");
  EXPECT_EQ(FileUri("/tmp/a b#1?x%/\xC3\xA9.htm"), "file:///tmp/a%20b%231%3Fx%25/%C3%A9.htm");
}

}  // namespace
}  // namespace quibrel
