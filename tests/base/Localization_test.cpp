/*
 * Exercises Localization, which loads a language's .loc file from its folder as UTF-16LE text of
 * alternating key and text lines and serves lookups in wide and UTF-8 form. The Utf16 helper
 * builds the file bytes, and the fixture writes them to English.loc inside a temporary program
 * folder whose log the tests can read. The cases pin line-ending handling, lookup order, the two
 * log records and the message thrown for a missing key, and how a failed load leaves the object
 * empty yet still usable.
 */
#include "base/Localization.h"

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

// UTF-16LE bytes of `text`, behind a byte-order mark unless `bom` is false.
std::string Utf16(const std::u16string& text, bool bom = true) {
  // FF then FE is the UTF-16LE byte-order mark; the loader skips the first unit as a mark, which
  // the no-bom case shows by losing its leading x.
  std::string out = bom ? std::string("\xFF\xFE") : std::string();
  for (char16_t u : text) {
    // Each unit is written low byte first, so u'A' (0x0041) becomes 0x41 then 0x00.
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

class LocalizationTest : public ::testing::Test {
 protected:
  // Every call rewrites the same file and builds a fresh object, so no case sees another case's
  // entries.
  Localization LoadFile(const std::string& bytes) {
    scope_.folder().Write("localization/English.loc", bytes);
    Localization loc(scope_.folder() / "localization");
    loc.Load("English");
    return loc;
  }
  // Supplies the temporary folder and the captured log that the tests inspect.
  testing::ProgramFolderScope scope_;
};

TEST_F(LocalizationTest, ReadsKeyAndTextLinePairs) {
  // Keys and texts keep their edge whitespace; lines may end in LF or CRLF with extra CRs; a key
  // with no text line after it is dropped; an odd trailing byte is ignored.
  struct Case {
    const char* name;
    std::string bytes;
    Entries entries;
  } cases[] = {
      {"crlf pairs", Utf16(u"a\r\nA\r\nb\r\nB\r\n"), {{u"a", u"A"}, {u"b", u"B"}}},
      {"lf only, no final end", Utf16(u"a\nA\nb\nB"), {{u"a", u"A"}, {u"b", u"B"}}},
      {"empty lines between pairs", Utf16(u"\r\n\r\na\r\nA\r\n\r\n\nb\r\nB\r\n\r\n"),
       {{u"a", u"A"}, {u"b", u"B"}}},
      {"spaces are part of key and text", Utf16(u" a \r\n  text\t \r\n"), {{u" a ", u"  text\t "}}},
      {"empty text", Utf16(u"a\r\n\r\nb\r\nB\r\n"), {{u"a", u""}, {u"b", u"B"}}},
      {"trailing key dropped", Utf16(u"a\r\nA\r\nlonely\r\n"), {{u"a", u"A"}}},
      {"extra CRs stripped", Utf16(u"a\r\r\nA\r\r\r\n"), {{u"a", u"A"}}},
      {"no bom loses a unit", Utf16(u"xa\r\nA\r\n", false), {{u"a", u"A"}}},
      {"only a bom", Utf16(u""), {}},
      {"empty file", "", {}},
      {"odd byte dropped", Utf16(u"a\r\nAB") + "C", {{u"a", u"AB"}}},
      {"non-BMP text", Utf16(u"k\r\n\U0001F600\u00E9\r\n"), {{u"k", u"\U0001F600\u00E9"}}},
  };
  // Each case compares the whole ordered entry list.
  for (const auto& c : cases) EXPECT_EQ(LoadFile(c.bytes).Entries(), c.entries) << c.name;
}

TEST_F(LocalizationTest, LongLinesAreReadWhole) {
  std::u16string long_text(5000, u'x');
  // A 5000-unit text line must come back whole, and the pair after it must still line up.
  Localization loc = LoadFile(Utf16(u"k\r\n" + long_text + u"\r\nk2\r\nv2\r\n"));
  EXPECT_EQ(loc.GetWide(u"k"), long_text);
  EXPECT_EQ(loc.GetWide(u"k2"), u"v2");
}

// The first of two entries with one key wins, and keys match exactly, so "key " is not "key".
TEST_F(LocalizationTest, LookupsTakeTheFirstExactKey) {
  Localization loc = LoadFile(Utf16(
      u"m1Str\r\n\u00C0 propos\r\nm1Str\r\nsecond\r\nkey \r\nspaced\r\nempty\r\n\r\n"
      u"long\r\n\u0416\u0416\u0416\r\n"));
  EXPECT_EQ(loc.GetWide(u"m1Str"), u"\u00C0 propos");
  // GetNarrow returns UTF-8 bytes of the same text GetWide returns.
  EXPECT_EQ(loc.GetNarrow(u"m1Str"), "À propos");
  EXPECT_EQ(loc.GetNarrow(u"key "), "spaced");
  EXPECT_EQ(loc.GetNarrow(u"empty"), "");
  EXPECT_EQ(loc.GetNarrow(u"long"), "ЖЖЖ");  // whole, though longer in bytes than in units
}

TEST_F(LocalizationTest, MissingKeyLogsTheKeyThenTheMessageAndThrows) {
  Localization loc = LoadFile(Utf16(u"key \r\nspaced\r\n"));
  for (auto lookup : {+[](const Localization& l) { l.GetWide(u"key"); },
                      +[](const Localization& l) { l.GetNarrow(u"key"); }}) {
    // Only the records added by this lookup are checked, since the log grows across both lookups.
    size_t before = scope_.Log().size();
    try {
      lookup(loc);
      ADD_FAILURE() << "no throw";
    } catch (const ErrorMessage& e) {
      EXPECT_STREQ(e.what(), "Invalid localization string taken");
    }
    std::string added = scope_.Log().substr(before);
    // The first added record holds the missing key and the second the message, each under the
    // Localization prefix.
    size_t key = added.find("secondary\\Localization\\Localization line 121: key\r\n\r\n");
    const std::string second =
        "secondary\\Localization\\Localization line 122: Invalid localization string taken\r\n\r\n";
    size_t msg = added.find(second);
    EXPECT_NE(key, std::string::npos) << added;
    EXPECT_NE(msg, std::string::npos) << added;
    EXPECT_LT(key, msg);
    // The message record must close the added text.
    EXPECT_EQ(msg + second.size(), added.size()) << "nothing after the message";
    // The prefix before " line " has 9 + 1 + 12 + 1 + 12 = 35 characters, so the first " line " in
    // the added text must belong to the key record.
    EXPECT_EQ(added.find(" line "), key + 35) << "nothing before the key";
  }
}

TEST_F(LocalizationTest, FolderSeparatorAndUnloadableFiles) {
  // Folder appends "/" unless the path already ends in "/" or "\\".
  EXPECT_EQ(Localization("loc").Folder(), "loc/");
  EXPECT_EQ(Localization("loc/").Folder(), "loc/");
  EXPECT_EQ(Localization("localization\\").Folder(), "localization\\");

  Localization loc = LoadFile(Utf16(u"a\r\nA\r\n"));
  // Two bytes over kMaxFileBytes, so the size check refuses it.
  scope_.folder().Write("localization/Huge.loc",
                        std::string(Localization::kMaxFileBytes + 2, 'a'));
  // English.loc one level up makes "../English" name a real file that Load must still refuse.
  scope_.folder().Write("English.loc", Utf16(u"a\r\nA\r\n"));
  const std::string folder = scope_.folder() / "localization/";
  for (std::string language : {"French", "Huge", "../English", ""}) {
    try {
      loc.Load(language);
      ADD_FAILURE() << language;
    } catch (const ErrorMessage& e) {
      EXPECT_EQ(e.text(), "Can't load localization file " + folder + language + ".loc");
    }
    // A failed load also clears the entries of the earlier successful load.
    EXPECT_TRUE(loc.Entries().empty()) << language;
    EXPECT_NE(scope_.Log().find("Localization line 58: Can't load localization file " + folder +
                                language + ".loc\r\n"),
              std::string::npos);
  }
  // The object stays usable after any number of failed loads.
  loc.Load("English");  // usable again after a failed load
  EXPECT_EQ(loc.GetWide(u"a"), u"A");
}

}  // namespace
}  // namespace quibrel
