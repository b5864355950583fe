/*
 * Tests the help viewer's command-line pieces. GapParser splits text at one separator character.
 * ParseHelpCommandLine turns five tokens (file, folder, topic, height, width) into a request
 * resolved against the viewer folder. JoinArguments rebuilds that line from argv, and Atol32 reads
 * numbers like atol but clamped to 32 bits.
 */
#include "help/HelpCommandLine.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "help/GapParser.h"

namespace quibrel::help {
namespace {

TEST(GapParserTest, SplitsAtSingleSeparatorOnly) {
  const struct {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a b c", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {"a\tb c", {"a\tb", "c"}},
      {"", {}},
      {"    ", {}},
      {"\"quoted path\" x", {"\"quoted", "path\"", "x"}},
  };
  // Only the given separator splits: a tab stays inside its token, runs of separators yield no
  // empty tokens, and quotes get no special treatment.
  for (const auto& c : cases) EXPECT_EQ(GapParser(c.text, ' ').Tokens(), c.tokens) << c.text;
  EXPECT_EQ(GapParser("a,,b", ',').Tokens(), (std::vector<std::string>{"a", "b"}));
}

// One expected parse. When shown is false, ParseHelpCommandLine must return no request and the
// remaining fields are not checked.
struct LineCase {
  const char* text;
  bool shown;
  const char* folder;
  const char* file_name;
  int32_t topic, height, width;
};

TEST(HelpCommandLineTest, ParsesTheFiveTokens) {
  const std::string viewer = "/opt/quibrel/";
  // NULL as the folder means the viewer folder. The file's directory part, written with either
  // slash, moves onto the folder, and "null/" is kept literally. A folder without a trailing
  // slash, as "rel", ends up glued to the name with an empty folder. Numbers go through Atol32, so
  // "x" gives 0 and 99999999999 clamps to INT32_MAX. Fewer than five tokens give no request.
  const LineCase cases[] = {
      {"help/Help_English.htm NULL 4 800 750", true, "/opt/quibrel/help/", "Help_English.htm", 4, 800, 750},
      {"  help/Help_English.htm   NULL  0 800    750 ", true, "/opt/quibrel/help/", "Help_English.htm", 0, 800, 750},
      {"help\\Help_English.htm NULL 6 800 750", true, "/opt/quibrel/help/", "Help_English.htm", 6, 800, 750},
      {"Help.htm /srv/docs/ 0004 600 500", true, "/srv/docs/", "Help.htm", 4, 600, 500},
      {"a/b/c.htm /x/ 1 2 3 extra tokens", true, "/x/a/b/", "c.htm", 1, 2, 3},
      {"c.htm null/ 1 0 0", true, "null/", "c.htm", 1, 0, 0},
      {"c.htm rel 1 0 0", true, "", "relc.htm", 1, 0, 0},
      {"h.htm NULL x -5 99999999999", true, "/opt/quibrel/", "h.htm", 0, -5, INT32_MAX},
      {"help/Help_English.htm NULL 4 800", false, "", "", 0, 0, 0},
      {"", false, "", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto request = ParseHelpCommandLine(c.text, viewer);
    ASSERT_EQ(request.has_value(), c.shown);
    if (!c.shown) continue;
    EXPECT_EQ(request->folder, c.folder);
    EXPECT_EQ(request->file_name, c.file_name);
    EXPECT_EQ(request->full_path, std::string(c.folder) + c.file_name);
    EXPECT_EQ(request->topic, c.topic);
    EXPECT_EQ(request->height, c.height);
    EXPECT_EQ(request->width, c.width);
  }
}

TEST(HelpCommandLineTest, OneArgumentOrFiveMeanTheSame) {
  const char* one[] = {"PagrinBrowser", "help/Help_English.htm NULL 5 800 750"};
  const char* five[] = {"PagrinBrowser", "help/Help_English.htm", "NULL", "5", "800", "750"};
  // The program name in argv[0] is skipped and the rest joined with single spaces, so one quoted
  // argument and five separate ones give the same line. With only the program name the line is
  // empty.
  EXPECT_EQ(JoinArguments(2, one), JoinArguments(6, five));
  EXPECT_EQ(JoinArguments(1, one), "");
}

TEST(HelpCommandLineTest, Atol32ReadsLikeAtol) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"42", 42},        {"0004", 4},  {"+7", 7},           {"-12", -12},
               {"12px", 12},      {"px", 0},    {"\t 9", 9},         {"", 0},
               {"- 3", 0},        {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN},
               {"-99999999999", INT32_MIN}};
  // Leading whitespace and one sign are accepted, reading stops at the first non-digit, a sign
  // followed by a space gives 0, and out-of-range values saturate at the int32 limits.
  for (const auto& c : cases) EXPECT_EQ(Atol32(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace quibrel::help
