/*
 * Tests the table reader and writer. ReadTableText turns in-memory bytes into a DeckImport, and
 * ReadTableDeck does the same for a file on disk. Show renders each result as one line per tree
 * plus the dropped counts, so a whole import compares as one string. The cases cover separators,
 * quoting, spreadsheet guards, the count column, encodings, export headers, header and markup
 * detection, refusals, file checks, the size cap and cancellation. The EncodeTable cases check the
 * written form of each text and that it reads back unchanged.
 */
#include "decks/TableDeck.h"

#include "decks/RegularFile.h"
#include "decks/TableExport.h"
#include "html/PageText.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/TextConversion.h"
#include "tests/support/TempFolder.h"

namespace quibrel::decks {
namespace {

// Every tree as "name: q|a|count; q|a|count" and the dropped counts, one line per tree.
std::string Show(const DeckImport& deck) {
  // Each tree is rendered as "name:", then " q|a|count;" for each unit, then a newline; for
  // example, tree "t" with units a/b and c/d at count 3 renders as "t: a|b|3; c|d|3;".
  std::string s;
  for (const DeckTree& t : deck.trees) {
    s += ToNarrow(t.tree.name) + ":";
    for (const KnowledgeUnit& u : t.units)
      s += " " + ToNarrow(u.name) + "|" + ToNarrow(u.description) + "|" + std::to_string(u.remaining) + ";";
    s += "\n";
  }
  // The dropped counts always follow the last tree line, so a case also fails when a row is
  // dropped for the wrong reason.
  s += "media " + std::to_string(deck.dropped.media) + ", empty " +
       std::to_string(deck.dropped.empty_notes) + ", duplicates " +
       std::to_string(deck.dropped.duplicates);
  // The no-question count is added only when it is nonzero, which is why most expected strings end
  // at "duplicates".
  if (deck.dropped.empty_questions) s += ", no question " + std::to_string(deck.dropped.empty_questions);
  return s;
}

// Builds UTF-16 test input: a byte order mark, then each 16-bit code unit as two bytes in the
// chosen order. A character outside the 16-bit range is already two surrogate units in the
// u16string, so it comes out as four bytes.
std::string Utf16(const std::u16string& text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    // For example, the unit 0x0061 splits into hi 0x00 and lo 0x61; little-endian output writes
    // 0x61 then 0x00.
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// One table case: a label for failure messages, the input bytes, and either the expected Show
// output or, in RefusesWhatIsNoTable, a part the problem text must contain.
struct Case {
  const char* what;
  std::string bytes;
  std::string shown;
};

// Every case is read as a tree named "t". A unit with no count column gets 3.
TEST(TableDeck, ReadsTables) {
  // In the count-column cases, "0", "12" and " 7 " become counts 0, 12 and 7, and an empty third
  // field leaves the default 3. A third field of "-1", text, or a number too large for a unit is
  // instead joined to the answer after a newline.
  const Case kCases[] = {
      {"comma, no final newline", "a,b\nc,d", "t: a|b|3; c|d|3;\nmedia 0, empty 0, duplicates 0"},
      {"tab and CRLF", "a\tb\r\nc\td\r\n", "t: a|b|3; c|d|3;\nmedia 0, empty 0, duplicates 0"},
      {"semicolon, commas inside", "a, x;b, y\nc;d\n", "t: a, x|b, y|3; c|d|3;\nmedia 0, empty 0, duplicates 0"},
      {"tab beats comma inside fields", "a,1\tb,2\nc\td\n", "t: a,1|b,2|3; c|d|3;\nmedia 0, empty 0, duplicates 0"},
      {"quoted separators, quotes, breaks",
       "\"a,b\",\"say \"\"hi\"\"\"\n\"two\nlines\",\"x\r\ny\"\n",
       "t: a,b|say \"hi\"|3; two\nlines|x\r\ny|3;\nmedia 0, empty 0, duplicates 0"},
      {"empty quoted field and quote inside plain field", "\"\",b\na\"b,c\n",
       "t: a\"b|c|3;\nmedia 0, empty 0, duplicates 0, no question 1"},
      {"a row without a question is dropped", "a,b\n ,c\n\t,d\n", "t: a|b|3;\nmedia 0, empty 0, duplicates 0, no question 2"},
      {"a spreadsheet's guard comes off once", "'=1+1,'+x\n''-y,'@z\n'a,'\n",
       "t: =1+1|+x|3; '-y|@z|3; 'a|'|3;\nmedia 0, empty 0, duplicates 0"},
      {"guards stay in another program's export", "#separator:comma\n'=a,'+b\n",
       "t: '=a|'+b|3;\nmedia 0, empty 0, duplicates 0"},
      {"quotes decide between separators", "z,\"<a\tb\",3\nz,\"<c,d\",3\n",
       "t: z|<a\tb|3; z|<c,d|3;\nmedia 0, empty 0, duplicates 0"},
      {"quotes decide between separators in one row", "a,\"\tb\",3\n", "t: a|\tb|3;\nmedia 0, empty 0, duplicates 0"},
      {"text after a closing quote is kept", "\"a\"x,b\n", "t: ax|b|3;\nmedia 0, empty 0, duplicates 0"},
      {"count column", "a,b,0\nc,d,12\ne,f,\ng,h, 7 \n",
       "t: a|b|0; c|d|12; e|f|3; g|h|7;\nmedia 0, empty 0, duplicates 0"},
      {"a third column that is no count joins the answer", "a,b,-1\nc,d,note,more\n",
       "t: a|b\n-1|3; c|d\nnote\nmore|3;\nmedia 0, empty 0, duplicates 0"},
      {"a count too large for a unit", "a,b,99999999999\n", "t: a|b\n99999999999|3;\nmedia 0, empty 0, duplicates 0"},
      {"one column", "alone\nmore\n", "t: alone||3; more||3;\nmedia 0, empty 0, duplicates 0"},
      {"empty rows and duplicates", "a,b\n\n,\n\" \",\na,b\na,c\n",
       "t: a|b|3; a|c|3;\nmedia 0, empty 3, duplicates 1"},
      {"UTF-8 BOM", "\xEF\xBB\xBF" "caf\xC3\xA9,b\n", "t: caf\xC3\xA9|b|3;\nmedia 0, empty 0, duplicates 0"},
      {"UTF-16LE BOM", Utf16(u"\u00e9t\u00e9\tsummer\n\U0001F600\tx\n", false),
       "t: \xC3\xA9t\xC3\xA9|summer|3; \xF0\x9F\x98\x80|x|3;\nmedia 0, empty 0, duplicates 0"},
      {"UTF-16BE BOM", Utf16(u"a;b\n", true), "t: a|b|3;\nmedia 0, empty 0, duplicates 0"},
      {"export header with html, tags and note type",
       "#separator:tab\n#html:true\n#notetype column:1\n#tags column:4\n"
       "Basic\t<b>cat</b>&nbsp;<img src=c.jpg>\tKatze<br>die\tanimal\n"
       "Basic\tx[sound:x.mp3]\ty\t\n",
       "t: cat|Katze\ndie|3; x|y|3;\nmedia 2, empty 0, duplicates 0"},
      {"export header: html false keeps markup", "#separator:comma\n#html:false\n<b>a</b>,&amp;\n",
       "t: <b>a</b>|&amp;|3;\nmedia 0, empty 0, duplicates 0"},
      {"export header: a deck column makes a tree per deck",
       "#separator:semicolon\n#html:false\n#deck column:1\n#columns:Deck;Front;Back\n"
       "Spanish;uno;one\nFrench::Numbers;un;one\nSpanish;dos;two\n",
       "Spanish: uno|one|3; dos|two|3;\nFrench::Numbers: un|one|3;\nmedia 0, empty 0, duplicates 0"},
      {"export header: fixed deck, extra fields join the answer, no count",
       "#separator:|\n#deck:Words\na|b|5\n", "Words: a|b\n5|3;\nmedia 0, empty 0, duplicates 0"},
      {"a vocabulary program's export with title and author lines",
       "Title:\tAnimals\nAuthor:\tMe\ncat\tKatze\ndog\tHund\n",
       "t: cat|Katze|3; dog|Hund|3;\nmedia 0, empty 0, duplicates 0"},
      {"comment lines at the top", "# exported words\n#\ncat,Katze\n", "t: cat|Katze|3;\nmedia 0, empty 0, duplicates 0"},
      {"a later # row is a card", "a,b\n#c,d\n", "t: a|b|3; #c|d|3;\nmedia 0, empty 0, duplicates 0"},
  };
  for (const Case& c : kCases) {
    DeckImport deck;
    std::string problem;
    // ASSERT ends the test at the first case the reader refuses, and the problem text is printed
    // beside that case's label.
    ASSERT_TRUE(ReadTableText(c.bytes, "t", &deck, &problem)) << c.what << ": " << problem;
    EXPECT_EQ(Show(deck), c.shown) << c.what;
  }
}

// Typed texts, as the table writer puts them in a comma- and a tab-separated file; each table
// reads back as typed.
TEST(TableExport, WritesTablesSpreadsheetsShowAsTextAndReadsThemBackExactly) {
  // For each typed text, this gives the field exactly as EncodeTable writes it in a CSV row and in
  // a TSV row.
  const struct {
    std::string typed, csv, tsv;
  } kCases[] = {
      {"plain", "plain", "plain"},
      {"=1+1", "'=1+1", "'=1+1"},
      {"+49 30", "'+49 30", "'+49 30"},
      {"-ing", "'-ing", "'-ing"},
      {"@home", "'@home", "'@home"},
      {"'=already guarded", "''=already guarded", "''=already guarded"},
      {"'quoted'", "'quoted'", "'quoted'"},
      {"a-b", "a-b", "a-b"},
      {"less-than is &lt;", "\"less-than is &lt;\"", "less-than is &lt;"},
      {"<b> & \"x\"", "\"<b> & \"\"x\"\"\"", "<b> & \"x\""},
      {"comma, semi;", "\"comma, semi;\"", "comma, semi;"},
      {"tab\there", "\"tab\there\"", "\"tab\there\""},
      {"two\nlines", "\"two\nlines\"", "\"two\nlines\""},
      {"\"starts quoted", "\"\"\"starts quoted\"", "\"\"\"starts quoted\""},
      {"#tag", "\"#tag\"", "\"#tag\""},
      {"=a,b", "\"'=a,b\"", "'=a,b"},
  };
  // Each unit is also collected, so the whole set can be read back below as one table.
  std::vector<KnowledgeUnit> units;
  for (const auto& c : kCases) {
    KnowledgeUnit unit;
    unit.name = html::ForStore(ToWide(c.typed));
    unit.description = u"x";
    unit.remaining = 2;
    units.push_back(unit);
    // Each unit is encoded alone, so a row is the question field, then the description "x" and the
    // count 2. Per the cases, a leading = + - or @, or an apostrophe already before one, gets one
    // more apostrophe. CSV also quotes fields holding a comma, semicolon, quote or "&", while TSV
    // quotes only fields holding a tab, a line break, a leading quote, or a leading "#".
    EXPECT_EQ(EncodeTable({unit}, TableStyle::kCsv), c.csv + ",x,2\n") << c.typed;
    EXPECT_EQ(EncodeTable({unit}, TableStyle::kTsv), c.tsv + "\tx\t2\n") << c.typed;
  }
  // Each style's whole table is read back, and every question must equal the typed text, so the
  // guards and the quoting both come off again.
  for (TableStyle style : {TableStyle::kCsv, TableStyle::kTsv}) {
    DeckImport deck;
    std::string problem;
    ImportOptions options;
    // For the TSV text, the reader is given the tab separator instead of being left to detect it.
    if (style == TableStyle::kTsv) options.separator = '\t';
    ASSERT_TRUE(ReadTableText(EncodeTable(units, style), "t", &deck, &problem, {}, options)) << problem;
    ASSERT_EQ(deck.trees.size(), 1u);
    ASSERT_EQ(deck.trees[0].units.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(deck.trees[0].units.question(i), kCases[i].typed) << static_cast<int>(style);
    }
  }
}

// What the reader finds out about a table, and what the user's choices change.
TEST(TableDeck, FindsEncodingHeaderRowAndMarkup) {
  // A header row of 10,000 cells, used to check that the reader still finds the header and that
  // the header_row it reports stays under 200 in size.
  std::string wide = "Question,Answer";
  for (int i = 2; i < 10000; ++i) wide += ",c" + std::to_string(i);
  // Each case sets the header and html choices. It then lists the trees expected and the table
  // facts the reader must report: the encoding name, whether a header was detected, whether it was
  // left out, and whether the fields were read as HTML.
  const struct {
    const char* what;
    std::string bytes;
    Choice header, html;
    std::string shown;
    const char* encoding;
    bool detected, left_out, as_html;
  } kCases[] = {
      {"Windows-1252", "caf\xE9,\x80 \x93q\x94\n", Choice::kDetect, Choice::kDetect,
       "t: caf\xC3\xA9|\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D|3;", "Windows-1252", false, false, false},
      {"Latin-1 where 1252 has no character", "a\x81,\xFF\n", Choice::kDetect, Choice::kDetect,
       "t: a\xC2\x81|\xC3\xBF|3;", "Windows-1252", false, false, false},
      {"UTF-16", Utf16(u"a\tb\n", false), Choice::kDetect, Choice::kDetect, "t: a|b|3;", "UTF-16LE", false, false,
       false},
      {"English header words", "Question,Answer\ncat,Katze\n", Choice::kDetect, Choice::kDetect, "t: cat|Katze|3;",
       "UTF-8", true, true, false},
      {"French header words", "Mot;R\xC3\xA9ponse :\nchat;cat\n", Choice::kDetect, Choice::kDetect, "t: chat|cat|3;",
       "UTF-8", true, true, false},
      {"a count column under a name", "x,y,times\ncat,Katze,2\ndog,Hund,0\n", Choice::kDetect, Choice::kDetect,
       "t: cat|Katze|2; dog|Hund|0;", "UTF-8", true, true, false},
      {"no header", "cat,Katze\nquestion,answer\n", Choice::kDetect, Choice::kDetect,
       "t: cat|Katze|3; question|answer|3;", "UTF-8", false, false, false},
      {"header kept as asked", "Question,Answer\ncat,Katze\n", Choice::kNo, Choice::kDetect,
       "t: Question|Answer|3; cat|Katze|3;", "UTF-8", true, false, false},
      {"header left out as asked", "cat,Katze\ndog,Hund\n", Choice::kYes, Choice::kDetect, "t: dog|Hund|3;", "UTF-8",
       false, true, false},
      {"a header row of 10,000 cells", wide + "\nq,a\n", Choice::kDetect, Choice::kDetect, "t: q|a|3;", "UTF-8", true,
       true, false},
      {"most fields markup, a break-only answer reads empty",
       "multi<br>line\t<b>bold</b> &amp; co\nq2\t<br>\n<i>x</i>\ty\n", Choice::kDetect, Choice::kDetect,
       "t: multi\nline|bold & co|3; q2||3; x|y|3;", "UTF-8", false, false, true},
      {"markup read as text as asked", "a<br>b\t&amp;\n", Choice::kDetect, Choice::kNo, "t: a<br>b|&amp;|3;", "UTF-8",
       false, false, false},
      {"few fields markup", "a &lt; b,x\nc,d\ne,f\n", Choice::kDetect, Choice::kDetect,
       "t: a &lt; b|x|3; c|d|3; e|f|3;", "UTF-8", false, false, false},
      {"HTML as asked", "a &lt; b,x\n", Choice::kDetect, Choice::kYes, "t: a < b|x|3;", "UTF-8", false, false, true},
      {"a plain-text cloze note resolves",
       "#separator:tab\n#html:true\n#notetype column:1\nCloze\tParis is in {{c1::France}}\tcapital\n", Choice::kDetect,
       Choice::kDetect, "t: Paris is in [\xE2\x80\xA6]|Paris is in France\ncapital|3;", "UTF-8", false, false, true},
  };
  // Each case gets a fresh deck and options, so no detection result carries over from the case
  // before.
  for (const auto& c : kCases) {
    DeckImport deck;
    std::string problem;
    ImportOptions options;
    options.header = c.header;
    options.html = c.html;
    ASSERT_TRUE(ReadTableText(c.bytes, "t", &deck, &problem, {}, options)) << c.what << ": " << problem;
    const std::string shown = Show(deck);
    // Only the tree lines are compared: the text is cut before "\nmedia", so the dropped counts
    // are not checked here.
    EXPECT_EQ(shown.substr(0, shown.rfind("\nmedia")), c.shown) << c.what;
    EXPECT_EQ(deck.table.encoding, c.encoding) << c.what;
    EXPECT_EQ(deck.table.header_detected, c.detected) << c.what;
    EXPECT_EQ(deck.table.header_left_out, c.left_out) << c.what;
    EXPECT_EQ(deck.table.html, c.as_html) << c.what;
    EXPECT_LT(deck.table.header_row.size(), 200u) << c.what;
  }
}

// Input the reader must refuse; each case's shown field is a part of the problem text. For
// example, "a,b" followed by NUL is refused at byte 3, a 0-based offset, while the unclosed-quote
// messages count lines from 1.
TEST(TableDeck, RefusesWhatIsNoTable) {
  const Case kCases[] = {
      {"unclosed quote", "a,b\n\"c,d\ne,f\n", "the quote opened on line 2 is never closed"},
      {"unclosed quote in the only row", "a;\"b\n", "the quote opened on line 1 is never closed"},
      {"NUL byte", std::string("a,b\0", 4), "Not a text file: a NUL byte at byte 3"},
      {"NUL byte beside bytes that are no UTF-8", std::string("\xE9,b\0", 5), "Not a text file: a NUL byte at byte 3"},
      {"odd UTF-16", std::string("\xFF\xFE" "a\0b", 5), "odd length"},
      {"lone UTF-16 surrogate", std::string("\xFF\xFE\x00\xD8" "a\0", 6), "invalid UTF-16"},
      {"UTF-16 NUL", std::string("\xFF\xFE\0\0", 4), "invalid UTF-16"},
      {"empty file", "", "holds no cards"},
      {"only empty rows", "\n,\n\n", "holds no cards"},
      {"only a header", "#separator:tab\n#html:true\n", "holds no cards"},
  };
  for (const Case& c : kCases) {
    DeckImport deck;
    // The media count is set to 99 beforehand, so the check below proves a refused read adds no
    // trees and leaves the dropped counts as they were.
    deck.dropped.media = 99;
    std::string problem;
    EXPECT_FALSE(ReadTableText(c.bytes, "t", &deck, &problem)) << c.what;
    EXPECT_NE(problem.find(c.shown), std::string::npos) << c.what << ": " << problem;
    EXPECT_TRUE(deck.trees.empty() && deck.dropped.media == 99) << c.what;
  }
}

// The tree takes the file name without its last extension, so "My words.v2.csv" becomes "My
// words.v2".
TEST(TableDeck, OpensOnlyRegularFilesAndNamesTheTreeAfterTheFile) {
  testing::TempFolder folder;
  folder.Write("My words.v2.csv", "a,b\n");
  DeckImport deck;
  std::string problem;
  ASSERT_TRUE(ReadTableDeck(folder / "My words.v2.csv", &deck, &problem, {})) << problem;
  EXPECT_EQ(Show(deck), "My words.v2: a|b|3;\nmedia 0, empty 0, duplicates 0");

  // A named pipe with a .csv name, the /dev/zero device and the folder itself must all be refused
  // as not regular files; a path that does not exist gives "Cannot open" instead.
  ASSERT_EQ(::mkfifo((folder / "pipe.csv").c_str(), 0600), 0);
  const std::string kRefused[][2] = {{folder / "pipe.csv", "Not a regular file"},
                                     {"/dev/zero", "Not a regular file"},
                                     {folder.str(), "Not a regular file"},
                                     {folder / "missing.csv", "Cannot open"}};
  // The same deck and problem are reused, so each check also shows that a new refusal overwrites
  // the problem text.
  for (const auto& [path, why] : kRefused) {
    EXPECT_FALSE(ReadTableDeck(path, &deck, &problem, {})) << path;
    EXPECT_NE(problem.find(why), std::string::npos) << path << ": " << problem;
  }
}

TEST(TableDeck, RefusesAFileOverTheCapWithoutReadingIt) {
  testing::TempFolder folder;
  const std::string path = folder / "huge.csv";
  // The comma expression first writes an empty file and then yields the path; truncate grows that
  // file to one byte over kMaxDeckFileBytes without writing any data into it.
  ASSERT_EQ(::truncate((folder.Write("huge.csv", ""), path.c_str()), static_cast<off_t>(kMaxDeckFileBytes) + 1), 0);
  DeckImport deck;
  std::string problem;
  EXPECT_FALSE(ReadTableDeck(path, &deck, &problem, {}));
  EXPECT_NE(problem.find("larger than 512 MiB"), std::string::npos) << problem;
}

// With 5000 rows, the progress callback is called more than once; the shares it gets must never go
// down.
TEST(TableDeck, ProgressCanCancel) {
  std::string table;
  for (int i = 0; i < 5000; ++i) table += "q" + std::to_string(i) + ",a\n";
  double last = 0;
  int calls = 0;
  DeckImport deck;
  std::string problem;
  EXPECT_FALSE(ReadTableText(table, "t", &deck, &problem, [&](double share) {
    EXPECT_GE(share, last);
    last = share;
    // The callback returns true on calls 1 and 2 and false on call 3, which must stop the read
    // with the cancellation message and no trees.
    return ++calls < 3;
  }));
  EXPECT_EQ(problem, "The import was cancelled");
  EXPECT_TRUE(deck.trees.empty());
}

}  // namespace
}  // namespace quibrel::decks
