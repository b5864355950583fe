/*
 * Exercises HtmlParserW, a wide-text template engine. SetText loads text, ParseTeg indexes its
 * <!--%name%--> markers, and a search position decides which occurrence the next edit hits; each
 * fill advances it and ResetSearch clears it. Edits are judged by the resulting text and failures
 * by the exception thrown and the record written to the program log. Further tests cover
 * reindexing after a deletion, file loading, and a long generated list.
 */
#include "html/HtmlParserW.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/Errors.h"
#include "base/TextConversion.h"
#include "tests/support/TempFolder.h"

namespace quibrel::html {
namespace {

using Ops = std::function<void(HtmlParserW&)>;

std::string Narrow(const std::u16string& text) { return ToNarrow(text); }

// Loads `text`, indexes it and resets the search, as every page build starts.
void Start(HtmlParserW& engine, const std::u16string& text) {
  engine.SetText(text);
  engine.ParseTeg();
  engine.ResetSearch();
}

// ops runs after Start has loaded text, and expected is the whole text afterwards.
struct EditCase {
  const char* what;
  std::u16string text;
  Ops ops;
  std::u16string expected;
};

// Each test gets a temporary program folder, whose log the checks read, and one engine reused
// across its cases.
class HtmlParserWTest : public ::testing::Test {
 protected:
  testing::ProgramFolderScope program_;
  HtmlParserW engine_;
};

TEST_F(HtmlParserWTest, EditsGiveTheExpectedText) {
  const EditCase cases[] = {
      {"fill and remove the tag", u"A<!--%x%-->B",
       [](HtmlParserW& e) { e.SetInformation(u"1", u"x", false, true); }, u"A1B"},
      {"fill and keep the tag", u"A<!--%x%-->B",
       [](HtmlParserW& e) { e.SetInformation(u"1", u"x", false, false); }, u"A<!--%x%-->1B"},
      {"occurrences are filled in document order", u"<p><!--%x%-->|<!--%x%-->",
       [](HtmlParserW& e) {
         // Each fill moves the search past the marker it used, so the second call lands on the
         // second occurrence.
         e.SetInformation(u"1", u"x", false, true);
         e.SetInformation(u"2", u"x", false, true);
       },
       u"<p>1|2"},
      {"reset finds the first occurrence again", u"<p><!--%x%-->|<!--%x%-->",
       [](HtmlParserW& e) {
         // Keeping the tag puts the value right after it. The true reset flag sends the second
         // fill back to the first marker, so 2 is inserted before the earlier 1.
         e.SetInformation(u"1", u"x", false, false);
         e.SetInformation(u"2", u"x", true, false);
       },
       u"<p><!--%x%-->21|<!--%x%-->"},
      {"ResetSearch between fills", u"<p><!--%x%-->",
       [](HtmlParserW& e) {
         // ResetSearch between fills has the same effect as the reset flag.
         e.SetInformation(u"1", u"x", false, false);
         e.ResetSearch();
         e.SetInformation(u"2", u"x", false, true);
       },
       u"<p>21"},
      {"names are case-sensitive and untrimmed", u"<p><!--%x %--><!--%X%--><!--%x%-->",
       [](HtmlParserW& e) { e.SetInformation(u"1", u"x", false, true); },
       u"<p><!--%x %--><!--%X%-->1"},
      {"later tags stay addressable after a fill", u"<p><!--%a%-->.<!--%b%-->.<!--%c%-->",
       [](HtmlParserW& e) {
         // Values of different lengths, including an empty one, shift the text, yet b and c are
         // still filled where they now are.
         e.SetInformation(u"long value", u"a", false, true);
         e.SetInformation(u"", u"b", false, true);
         e.SetInformation(u"C", u"c", false, true);
       },
       u"<p>long value..C"},
      {"SetCycle puts count copies before the block", u"<!--%s%-->[r]<!--%e%-->",
       [](HtmlParserW& e) { e.SetCycle(u"s", u"e", 2, true); }, u"<!--%s%-->[r][r][r]<!--%e%-->"},
      {"SetCycle with count 0", u"<!--%s%-->[r]<!--%e%-->",
       [](HtmlParserW& e) { e.SetCycle(u"s", u"e", 0, true); }, u"<!--%s%-->[r]<!--%e%-->"},
      {"SetCycle then fill every row",
       u"<ul><!--%s%--><li><!--%v%--></li><!--%e%--></ul><!--%t%-->",
       [](HtmlParserW& e) {
         // With count 2 the block appears three times, the original plus two copies. ParseTeg
         // indexes the copied markers and ResetSearch starts at the first row, so a, b, c fill the
         // rows in order.
         e.SetCycle(u"s", u"e", 2, true);
         e.ParseTeg();
         e.ResetSearch();
         for (const char16_t* v : {u"a", u"b", u"c"}) e.SetInformation(v, u"v", false, true);
         e.SetInformation(u"!", u"t", false, true);
       },
       u"<ul><!--%s%--><li>a</li><li>b</li><li>c</li><!--%e%--></ul>!"},
      {"SetCycle keeps the end tag addressable", u"<!--%s%-->ab<!--%e%-->",
       [](HtmlParserW& e) {
         // After SetCycle the end marker is still found, and keeping it puts | after it.
         e.SetCycle(u"s", u"e", 1, true);
         e.ResetSearch();
         e.SetInformation(u"|", u"e", false, false);
       },
       u"<!--%s%-->abab<!--%e%-->|"},
      {"DelInformationX removes the span and both tags",
       u"a<!--%s%-->b<!--%t%-->c<!--%e%-->d",
       [](HtmlParserW& e) { e.DelInformationX(u"s", u"e"); }, u"ad"},
      {"DelInformationX then fill a later tag", u"<p><!--%s%-->x<!--%e%--><!--%n%-->",
       [](HtmlParserW& e) {
         // Deleting the span with its markers leaves the later marker reachable once the search is
         // reset.
         e.DelInformationX(u"s", u"e");
         e.ResetSearch();
         e.SetInformation(u"N", u"n", false, true);
       },
       u"<p>N"},
      {"FormingInformation fills every occurrence", u"<p><!--%x%-->,<!--%x%-->,<!--%x%-->",
       [](HtmlParserW& e) { e.FormingInformation(u"x", u"7", true); }, u"<p>7,7,7"},
      {"DelInformation deletes every span", u"<p><!--%s%-->1<!--%e%-->2<!--%s%-->3<!--%e%-->4",
       [](HtmlParserW& e) { EXPECT_EQ(e.DelInformation(u"s", u"e"), 2); }, u"<p>24"},
      {"PageThema wraps each region", u"<p><!--%s%-->A<!--%e%-->|<!--%s%-->B<!--%e%-->",
       [](HtmlParserW& e) { e.PageThema(u"s", u"e", u"<a href=x>"); },
       u"<p><!--%s%--><a href=x>A</a><!--%e%-->|<!--%s%--><a href=x>B</a><!--%e%-->"},
      {"PageThema without the start tag does nothing", u"<p>A",
       [](HtmlParserW& e) { e.PageThema(u"s", u"e", u"<a>"); }, u"<p>A"},
      {"RepeatText", u"abcdef",
       [](HtmlParserW& e) { e.RepeatText(1, 4, 6, 2); }, u"abcdefbc bc "},
      {"RepeatText -1 does nothing", u"abc", [](HtmlParserW& e) { e.RepeatText(0, 2, 0, -1); },
       u"abc"},
      {"SelectOption by value, quoted",
       u"<select name=\"n\"><option value=\"3\">Three</option></select>",
       [](HtmlParserW& e) { EXPECT_EQ(e.SelectOption(3u, -1, u"n", true), 49); },
       u"<select name=\"n\"><option value=\"3\" selected>Three</option></select>"},
      {"SelectOption by text",
       u"<select name=n><option value=1>One</option><option>Three</option></select>",
       [](HtmlParserW& e) { EXPECT_GT(e.SelectOption(u"Three", -1, u"n", false), 0); },
       u"<select name=n><option value=1>One</option><option selected>Three</option></select>"},
      {"SelectOption unquoted value, text form only",
       u"<select name=n><option value=2>Two</option></select>",
       [](HtmlParserW& e) {
         // The numeric form matches only a quoted value attribute, so value=2 needs the text form.
         // Both forms return -1 when no option matched.
         EXPECT_EQ(e.SelectOption(2u, -1, u"n", true), -1);
         EXPECT_GT(e.SelectOption(u"2", -1, u"n", true), 0);
       },
       u"<select name=n><option value=2 selected>Two</option></select>"},
      {"SelectOption without a closing select", u"<select name=n><option>A</option>",
       [](HtmlParserW& e) { EXPECT_EQ(e.SelectOption(u"A", -1, u"n", false), -1); },
       u"<select name=n><option>A</option>"},
      {"SetChecked picks the input with that value",
       u"<p><input name=\"r\" value=\"1\"><input name=\"r\" value=\"2\">",
       [](HtmlParserW& e) { EXPECT_EQ(e.SetChecked(u"r", -1, 2), 62); },
       u"<p><input name=\"r\" value=\"1\"><input name=\"r\" checked value=\"2\">"},
      {"SetChecked without such a value", u"<p><input name=\"r\" value=\"1\">",
       [](HtmlParserW& e) { EXPECT_EQ(e.SetChecked(u"r", -1, 5), -1); },
       u"<p><input name=\"r\" value=\"1\">"},
      {"byte-order mark stays the first unit", u"\uFEFF<!--%x%-->",
       [](HtmlParserW& e) { e.SetInformation(u"v", u"x", false, true); }, u"\uFEFFv"},
      {"a text ends at its first zero unit", std::u16string(u"<p>a\0<!--%x%-->", 16),
       [](HtmlParserW& e) { EXPECT_TRUE(e.IndexedTags().empty()); }, u"<p>a"},
  };
  // Start replaces the text and index each time, so no case sees state from the one before.
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    Start(engine_, c.text);
    c.ops(engine_);
    EXPECT_EQ(Narrow(engine_.GetText()), Narrow(c.expected));
  }
  // None of the edits above may write to the log.
  EXPECT_EQ(program_.Log(), "");
}

// An edit that must fail, with the exception and the log record it must produce.
struct FailureCase {
  const char* what;
  std::u16string text;
  Ops ops;
  std::string thrown;   // ErrorMessage text, or "" for ErrorCode(101)
  std::string logged;   // the log record's message, "" for none
};

TEST_F(HtmlParserWTest, FailuresThrowAndLog) {
  const FailureCase cases[] = {
      {"third fill of a twice-present tag", u"<p><!--%x%--><!--%x%-->",
       [](HtmlParserW& e) {
         // Two markers allow two fills, so the third finds none and throws.
         e.SetInformation(u"1", u"x", false, true);
         e.SetInformation(u"2", u"x", false, true);
         e.SetInformation(u"3", u"x", false, true);
       },
       "SetInformation", "SetInformation: Not found teg-x"},
      {"FormingInformation of an absent name", u"<p>",
       [](HtmlParserW& e) { e.FormingInformation(u"x", u"1", true); },
       "FormingInformation: Not anyone found teg", "FormingInformation: Not foundx"},
      {"SetCycle without its end tag", u"<p><!--%s%-->",
       [](HtmlParserW& e) { e.SetCycle(u"s", u"e", 1, true); }, "SetCycle",
       "SetCycle:Not found teg"},
      {"DelInformationX without its start tag", u"<p><!--%e%-->",
       [](HtmlParserW& e) { e.DelInformationX(u"s", u"e"); }, "DelInformationX: Not found teg",
       "DelInformationX: Not found teg-s"},
      {"DelInformationX without its end tag", u"<p><!--%s%-->",
       [](HtmlParserW& e) { e.DelInformationX(u"s", u"e"); }, "",
       "DelInformationX: Not found closing teg-e after s"},
      {"DelInformation with nothing to delete", u"<p><!--%s%-->",
       [](HtmlParserW& e) { e.DelInformation(u"s", u"e"); }, "DelInformation: Not anyone found teg",
       "s: Вызов функции DelInformation: Не найден закрывающий Тег e"},
      {"SelectOption on an absent list", u"<select name=a></select>",
       [](HtmlParserW& e) { e.SelectOption(u"1", -1, u"b", true); }, "Error", "Not Found: b"},
      {"ParseTeg on an open marker without close", u"<p><!--%x%--><!--%broken",
       [](HtmlParserW& e) { e.ParseTeg(); },
       "ParseTeg: Конфликт тегов или неверный формат тегов",
       "Вызов функции ParseTeg: Конфликт тегов или неверный формат тегов"},
      {"ParseTeg on overlapping tags", u"<p><!--%a<!--%b%-->",
       [](HtmlParserW& e) { e.ParseTeg(); },
       "ParseTeg: Конфликт тегов или неверный формат тегов",
       "Вызов функции ParseTeg: Конфликт тегов или неверный формат тегов"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The log file is deleted before each case so its records belong to this case alone.
    std::filesystem::remove(program_.folder() / "errorlog.txt");
    // "nothing" remains if no exception is thrown and matches no expectation, so a missing throw
    // fails.
    std::string thrown = "nothing";
    try {
      Start(engine_, c.text);  // the ParseTeg cases fail here already
      c.ops(engine_);
    } catch (const ErrorMessage& e) {
      thrown = e.text();
    } catch (const ErrorCode& e) {
      // ErrorCode 101 maps to the empty expectation, while other codes show their number so a
      // mismatch is readable.
      thrown = e.code() == 101 ? "" : "code " + std::to_string(e.code());
    }
    EXPECT_EQ(thrown, c.thrown);
    std::string log = program_.Log();
    // Each record names the parser's source location and ends in CR LF, and the message is matched
    // verbatim after ": ".
    EXPECT_NE(log.find("secondary\\HtmlParser\\HtmlParserW line "), std::string::npos) << log;
    EXPECT_NE(log.find(": " + c.logged + "\r\n"), std::string::npos) << log;
  }
}

TEST_F(HtmlParserWTest, DelInformationXReindexesWhatFollows) {
  Start(engine_, u"a<!--%s%-->b<!--%t%-->c<!--%e%-->d<!--%u%-->e<!--%t%-->");
  // Removing "<!--%s%-->b<!--%t%-->c<!--%e%-->" leaves "ad<!--%u%-->e<!--%t%-->". So u sits at 2
  // and the surviving t at 13: 2, plus 10 for the u marker, plus 1 for e.
  engine_.DelInformationX(u"s", u"e");
  using Tags = std::vector<std::pair<int32_t, std::u16string>>;
  EXPECT_EQ(engine_.IndexedTags(), (Tags{{2, u"u"}, {13, u"t"}}));
  // The search goes on after the deleted span: the t inside it is gone, the one after it is found.
  EXPECT_EQ(engine_.FindTag(u"t", false), 13);
  // A second search finds no further t and yields 0.
  EXPECT_EQ(engine_.FindTag(u"t", false), 0);
  engine_.ResetSearch();
  engine_.SetInformation(u"U", u"u", false, true);
  engine_.SetInformation(u"T", u"t", false, true);
  EXPECT_EQ(Narrow(engine_.GetText()), "adUeT");
}

TEST_F(HtmlParserWTest, TagAtOffsetZeroCannotBeFound) {
  Start(engine_, u"<!--%x%-->");
  // FindTag reports no match as 0, so a marker at offset 0 gives the same result as no marker.
  EXPECT_EQ(engine_.FindTag(u"x", false), 0);
}

TEST_F(HtmlParserWTest, LoadFileKeepsTheMarkAndRefusesEmptyFiles) {
  const auto& dir = program_.folder();
  // The two bytes form a UTF-16 little-endian byte-order mark, which must load as U+FEFF.
  dir.Write("bom.htm", std::string("\xFF\xFE", 2));
  // Five bytes make two little-endian units and a trailing odd byte, which LoadFile drops, leaving
  // "<p".
  dir.Write("odd.htm", std::string("<\0p\0>", 5));
  dir.Write("empty.htm", "");
  engine_.LoadFile(dir / "bom.htm");
  engine_.ParseTeg();
  // A file holding only the mark loads as that single unit and has no markers.
  EXPECT_EQ(engine_.GetText(), u"\uFEFF");
  EXPECT_TRUE(engine_.IndexedTags().empty());
  engine_.LoadFile(dir / "odd.htm");
  EXPECT_EQ(engine_.GetText(), u"<p");
  // An empty file counts as not found: it throws ErrorMessage and logs a record naming the path.
  try {
    engine_.LoadFile(dir / "empty.htm");
    ADD_FAILURE();
  } catch (const ErrorMessage& e) {
    EXPECT_STREQ(e.what(), "Not found file");
  }
  EXPECT_NE(program_.Log().find("Файл " + (dir / "empty.htm") + " не был найден"),
            std::string::npos);
  EXPECT_THROW(engine_.LoadFile(dir / "missing.htm"), ErrorMessage);
  // The failed loads left the last good document in place.
  EXPECT_EQ(engine_.GetText(), u"<p");
}

TEST_F(HtmlParserWTest, ListPageLikeAPageBuilder) {
  // SetCycle for n rows, then each row filled in order with several tags.
  const int rows = 500;
  // The leading mark must stay first. The rows are filled strictly in order, each OnClick and Name
  // pair moving the search to the next row.
  Start(engine_, u"\uFEFF<table><!--%CycleStart%--><tr><td><!--%OnClick%--></td><td><!--%Name%-->"
                 u"</td></tr><!--%CycleEnd%--></table><!--%Tail%-->");
  // rows - 1 copies plus the original block give 500 rows.
  engine_.SetCycle(u"CycleStart", u"CycleEnd", rows - 1, true);
  engine_.ParseTeg();
  engine_.ResetSearch();
  std::u16string expected = u"\uFEFF<table><!--%CycleStart%-->";
  for (int i = 0; i < rows; ++i) {
    std::u16string id = ToWide(std::to_string(i + 1));
    // Names run from 0 to 6 units, so some fills are empty and offsets shift by varying amounts.
    std::u16string name(static_cast<size_t>(i % 7), u'n');
    engine_.SetInformation(id, u"OnClick", false, true);
    engine_.SetInformation(name, u"Name", false, true);
    expected += u"<tr><td>" + id + u"</td><td>" + name + u"</td></tr>";
  }
  engine_.SetInformation(u"end", u"Tail", false, true);
  expected += u"<!--%CycleEnd%--></table>end";
  EXPECT_EQ(engine_.GetText(), expected);
  // All 500 Name markers have been used, so one more fill throws.
  EXPECT_THROW(engine_.SetInformation(u"x", u"Name", false, true), ErrorMessage);
}

}  // namespace
}  // namespace quibrel::html
