/*
 * Exercises SIniFileClass, a settings file of alternating name and value lines with comment lines
 * starting with ";". Loading trims each line, skips blank lines except one right after a name,
 * which is that name's empty value, and records each comment with the count of name and value
 * lines before it. Lookups and setters act on the first exact name, Save writes CRLF lines with
 * comments back at their counts, and every failure logs one record and throws ErrorCode 3. The
 * fixture writes s.cini in a temporary folder and reads the file bytes and log back.
 */
#include "base/SIniFileClass.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Errors.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;
using Comments = std::vector<std::pair<int32_t, std::string>>;

// The records are UTF-8, as the rest of the log.
const std::string kMissingHead = "SIniFileClass - \xD0\xB8\xD0\xBD\xD0\xB8-\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB ";
// With kMissingHead, the fixed text around the path in the record for a file that cannot be
// opened.
const std::string kMissingTail = " \xD0\xBD\xD0\xB5 \xD1\x81\xD1\x83\xD1\x89\xD0\xB5\xD1\x81\xD1\x82\xD0\xB2\xD1\x83\xD0\xB5\xD1\x82";
// The record text for setting an absent name; SetString's record adds the name after it, SetInt's
// does not.
const std::string kNoParam = "SIniFileClass - \xD0\xBF\xD0\xBE\xD0\xBF\xD1\x8B\xD1\x82\xD0\xBA\xD0\xB0 "
    "\xD0\xB8\xD0\xB7\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F "
    "\xD0\xBD\xD0\xB5\xD1\x81\xD1\x83\xD1\x89\xD0\xB5\xD1\x81\xD1\x82\xD0\xB2\xD1\x83\xD1\x8E\xD1\x89\xD0\xB5\xD0\xB3\xD0\xBE "
    "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x82\xD1\x80\xD0\xB0";

class SIniFileTest : public ::testing::Test {
 protected:
  SIniFileClass Load(const std::string& bytes) {
    scope_.folder().Write("s.cini", bytes);
    return SIniFileClass(Path());
  }
  std::string Path() const { return scope_.folder() / "s.cini"; }
  std::string FileBytes() const { return scope_.folder().Read("s.cini"); }
  std::string Log() const { return scope_.Log(); }

  // Expects ErrorCode(3) and exactly one new log record ending with `message`.
  template <typename F>
  void ExpectFailure(F call, const std::string& message) {
    // Only records added during call are checked.
    size_t before = Log().size();
    try {
      call();
      ADD_FAILURE() << "no throw";
    } catch (const ErrorCode& e) {
      EXPECT_EQ(e.code(), 3);
    }
    std::string added = Log().substr(before);
    EXPECT_NE(added.find(": " + message + "\r\n\r\n"), std::string::npos) << added;
    // The first and last record prefixes fall at the same place only when at most one record was
    // added.
    EXPECT_EQ(added.find("secondary\\SIniFile\\SIniFile line "),
              added.rfind("secondary\\SIniFile\\SIniFile line "));  // one record
  }

  testing::ProgramFolderScope scope_;
};

TEST_F(SIniFileTest, ParsesNamesValuesAndCommentsWithTheirPositions) {
  // Comment counts follow name and value lines: ";mid" follows name A, so 1, and ";before B"
  // follows A and 1, so 2.
  struct Case {
    const char* name;
    std::string bytes;
    Params params;
    Comments comments;
  } cases[] = {
      {"lf", "HEIGHT\n480\nWIDTH\n640", {{"HEIGHT", "480"}, {"WIDTH", "640"}}, {}},
      {"crlf", "HEIGHT\r\n480\r\nWIDTH\r\n640\r\n", {{"HEIGHT", "480"}, {"WIDTH", "640"}}, {}},
      {"trimmed", "  HEIGHT \t\r\n 480 \r\n", {{"HEIGHT", "480"}}, {}},
      {"inner spaces kept", "CURRENT LOCALIZATION\nNew  York\n",
       {{"CURRENT LOCALIZATION", "New  York"}}, {}},
      {"blank value then next pair", "A\n\nWIDTH\n640\n", {{"A", ""}, {"WIDTH", "640"}}, {}},
      {"blank lines between pairs", "\n\nA\n1\n\n \t\nB\n2\n\n", {{"A", "1"}, {"B", "2"}}, {}},
      {"name at end", "A\n1\nB", {{"A", "1"}, {"B", ""}}, {}},
      {"name then comments at end", "A\n;c", {{"A", ""}}, {{1, ";c"}}},
      {"comments everywhere", " ;head\nA\n;mid\n1\n;tail\n ; last ",
       {{"A", "1"}},
       {{0, ";head"}, {1, ";mid"}, {2, ";tail"}, {2, "; last"}}},
      {"second pair positions", "A\n1\n;before B\nB\n;in B\n2",
       {{"A", "1"}, {"B", "2"}},
       {{2, ";before B"}, {3, ";in B"}}},
      {"duplicates kept", "A\n1\nA\n2", {{"A", "1"}, {"A", "2"}}, {}},
      {"empty file", "", {}, {}},
      {"only blanks", "\r\n \n\t\n", {}, {}},
      {"binary bytes pass", std::string("N\0x\n\xFF\xFE", 6), {{std::string("N\0x", 3), "\xFF\xFE"}}, {}},
  };
  for (const auto& c : cases) {
    SIniFileClass ini = Load(c.bytes);
    EXPECT_EQ(ini.Parameters(), c.params) << c.name;
    EXPECT_EQ(ini.Comments(), c.comments) << c.name;
    // FilePath returns the path the object was loaded from.
    EXPECT_EQ(ini.FilePath(), Path());
  }
}

TEST_F(SIniFileTest, LookupsAreExactAndGetIntFollowsStrtoul) {
  SIniFileClass ini = Load(
      "HEIGHT\n480\nA\n12abc\nB\nabc\nC\n-1\nD\n4294967296\nE\n  +7\nF\n\nG\n-4294967295\n"
      "H\n2147483648\nHEIGHT\n999\n");
  EXPECT_EQ(ini.GetString("HEIGHT"), "480");  // the first of two wins
  EXPECT_EQ(ini.GetString("height"), "");
  EXPECT_EQ(ini.GetString("HEIGHT "), "");
  // The expected numbers fit a 32-bit strtoul read back as int32_t: trailing text stops the
  // digits, -1 gives 4294967295 and so -1, 4294967296 saturates to 4294967295, -4294967295 negates
  // to 1 modulo 2^32, and 2147483648 wraps to INT32_MIN.
  struct Case {
    const char* name;
    int32_t value;
  } cases[] = {
      {"HEIGHT", 480}, {"height", 0}, {"A", 12}, {"B", 0},          {"C", -1},
      {"D", -1},       {"E", 7},      {"F", 0},  {"G", 1},          {"H", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ini.GetInt(c.name), c.value) << c.name;
}

TEST_F(SIniFileTest, SaveWritesCrLfLinesWithCommentsInPlaceAndReadsBack) {
  // B is followed by a blank line, its empty value, so ";end" comes after four lines and is
  // written after B's value.
  SIniFileClass ini = Load(";top\n\nA\n;between\n1\n\n\nB\n\n;end\n");
  ini.SetString("A", "x y");
  ini.SetInt("B", 1800);
  ini.Save(ini.FilePath());
  // Blank lines are dropped on save and comments return to their counts.
  const std::string expected = ";top\r\nA\r\n;between\r\nx y\r\nB\r\n1800\r\n;end\r\n";
  EXPECT_EQ(FileBytes(), expected);

  SIniFileClass again(Path());
  EXPECT_EQ(again.Parameters(), ini.Parameters());
  EXPECT_EQ(again.Comments(), ini.Comments());
  again.SetInt("B", -1);
  // SetInt stores the value as unsigned text, which GetInt reads back as -1.
  EXPECT_EQ(again.GetString("B"), "4294967295");
  EXPECT_EQ(again.GetInt("B"), -1);

  SIniFileClass empty = Load("");
  empty.Save(Path());
  EXPECT_TRUE(std::filesystem::exists(Path()));
  // Saving an empty object still writes an empty file.
  EXPECT_EQ(FileBytes(), "");

  // An empty value written back stays an empty value, not a lost line.
  SIniFileClass blank = Load("A\n\nB\n2\n");
  blank.Save(Path());
  EXPECT_EQ(FileBytes(), "A\r\n\r\nB\r\n2\r\n");
  EXPECT_EQ(SIniFileClass(Path()).Parameters(), (Params{{"A", ""}, {"B", "2"}}));
}

TEST_F(SIniFileTest, FailuresLogOneRecordAndThrowThree) {
  const std::string missing = scope_.folder() / "missing.cini";
  // A missing path and a folder both fail with the missing-file record.
  ExpectFailure([&] { SIniFileClass ini(missing); }, kMissingHead + missing + kMissingTail);
  ExpectFailure([&] { SIniFileClass ini(scope_.folder().str()); },
                kMissingHead + scope_.folder().str() + kMissingTail);

  SIniFileClass ini = Load("Timeout\n60\n");
  // Names match exactly, so timeout does not find Timeout.
  ExpectFailure([&] { ini.SetString("timeout", "1"); }, kNoParam + " timeout");
  ExpectFailure([&] { ini.SetInt("Nope", 1); }, kNoParam);
  EXPECT_EQ(ini.Parameters(), (Params{{"Timeout", "60"}}));
  // Setters only change memory; the file changes only on Save.
  EXPECT_EQ(FileBytes(), "Timeout\n60\n");  // nothing written implicitly

  // Save does not create missing folders.
  ExpectFailure([&] { ini.Save(scope_.folder() / "no/folder/x.cini"); },
                "SIniFileClass - settings file " + (scope_.folder() / "no/folder/x.cini") +
                    " cannot be written");
}

// A name that an older file lacks is added after everything the file holds, its comment just
// above it, and the file reads back with every old line where it stood.
TEST_F(SIniFileTest, SetOrAddAddsAMissingNameAndKeepsTheRestInPlace) {
  const struct {
    const char* file;
    const char* expected;
  } cases[] = {
      {"", ";new\r\nN\r\n1\r\n"},
      {"A\n1\n", "A\r\n1\r\n;new\r\nN\r\n1\r\n"},
      {";top\nA\n;mid\n1\n;end\n", ";top\r\nA\r\n;mid\r\n1\r\n;end\r\n;new\r\nN\r\n1\r\n"},
      // Present already: only its value changes, wherever it stands, and no comment is added.
      {"N\n0\nA\n1\n", "N\r\n1\r\nA\r\n1\r\n"},
      // The first of two equal names is the one read, so it is the one written.
      {"N\n0\nN\n0\n", "N\r\n1\r\nN\r\n0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    SIniFileClass ini = Load(c.file);
    // The comment is written only with a newly added name.
    ini.SetOrAddString("N", "1", {";new"});
    ini.Save(Path());
    EXPECT_EQ(FileBytes(), c.expected);
    SIniFileClass again(Path());
    EXPECT_EQ(again.GetString("N"), "1");
    // Serialize gives exactly the bytes Save writes.
    EXPECT_EQ(again.Serialize(), c.expected);
  }
}

// Each refused entry would read back differently after trimming and pairing: an empty name, a
// leading ";" or space, a line break or a trailing space; comments must start with ";" and stay on
// one line.
TEST_F(SIniFileTest, SetOrAddRefusesWhatWouldNotReadBack) {
  SIniFileClass ini = Load("A\n1\n");
  const struct {
    std::string name, value, comment;
  } bad[] = {
      {"", "1", ";c"},       {";N", "1", ";c"},  {"N\nM", "1", ";c"}, {" N", "1", ";c"},
      {"N", "1\r\n2", ";c"}, {"N", ";1", ";c"}, {"N", "1 ", ";c"},   {"N", "1", "c"},
      {"N", "1", ";c\nM"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name + "|" + b.value + "|" + b.comment);
    EXPECT_THROW(ini.SetOrAddString(b.name, b.value, {b.comment}), ErrorCode);
  }
  // Refused calls change neither parameters nor comments.
  EXPECT_EQ(ini.Parameters(), (Params{{"A", "1"}}));
  EXPECT_TRUE(ini.Comments().empty());
  // Without a comment the refusal still logs one record naming the parameter.
  ExpectFailure([&] { ini.SetOrAddString("N", "\n"); },
                "SIniFileClass - parameter N cannot be written as given");
}

TEST_F(SIniFileTest, OversizedFileIsRefusedWithoutReadingIt) {
  // One byte over kMaxFileBytes, the 1048576 in the message.
  std::string big(SIniFileClass::kMaxFileBytes + 1, 'A');
  scope_.folder().Write("big.cini", big);
  const std::string path = scope_.folder() / "big.cini";
  ExpectFailure([&] { SIniFileClass ini(path); },
                "SIniFileClass - settings file " + path + " is larger than 1048576 bytes");

  big.pop_back();
  scope_.folder().Write("big.cini", big);
  // At exactly the limit the file loads, its single line becoming a name with an empty value.
  EXPECT_EQ(SIniFileClass(path).Parameters(), (Params{{big, ""}}));
}

TEST_F(SIniFileTest, FailedSaveKeepsTheOldFile) {
  SIniFileClass ini = Load("A\n1\n");
  ini.SetString("A", "2");
  // A folder where the file should be makes the final replace fail.
  const std::string blocked = scope_.folder() / "blocked";
  std::filesystem::create_directories(blocked + "/inside");
  EXPECT_THROW(ini.Save(blocked), ErrorCode);
  // The folder and its contents survive the failed save.
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
  // No temporary files are left beside it.
  size_t entries = 0;
  // Counts leftover files whose names contain ".tmp-".
  for (auto& e : std::filesystem::directory_iterator(scope_.folder().path()))
    entries += e.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(entries, 0u);
}

}  // namespace
}  // namespace quibrel
