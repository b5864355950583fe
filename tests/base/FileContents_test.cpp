#include "base/FileContents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/Errors.h"
#include "base/UniqueFd.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using testing::ProgramFolderScope;
using testing::TempFolder;

TEST(FileContents, ReadTextFileDropsCarriageReturnsOrStopsAtNul) {
  TempFolder dir;
  dir.Write("t", std::string("a\r\nb\0c\r", 7));
  EXPECT_EQ(ReadTextFile(dir / "t", false), std::string("a\nb\0c", 5));
  EXPECT_EQ(ReadTextFile(dir / "t", true), "a\r\nb");
  dir.Write("empty", "");
  EXPECT_EQ(ReadTextFile(dir / "empty", false), "");
}

TEST(FileContents, ReadWideFileTakesLittleEndianUnits) {
  TempFolder dir;
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"", u""},
      {std::string("A\0B\0C", 5), u"AB"},                       // odd last byte dropped
      {std::string("\xFF\xFE" "A\0", 4), u"\uFEFFA"},           // BOM kept as a unit
      {std::string("A\0\0\0B\0", 6), u"A"},                     // ends at the first NUL unit
      {std::string("\x10\x04\x3D\xD8\x00\xDE", 6), u"\u0410\U0001F600"},
  };
  for (const auto& c : cases) {
    dir.Write("w", c.bytes);
    EXPECT_EQ(ReadWideFile(dir / "w"), c.text);
  }
}

TEST(FileContents, WriteWideFileWritesUnitsWithoutBomAndTruncates) {
  TempFolder dir;
  WriteWideFile(dir / "w", u"A\u0416");
  EXPECT_EQ(dir.Read("w"), std::string("A\0\x16\x04", 4));
  WriteWideFile(dir / "w", u"");
  EXPECT_EQ(dir.Read("w"), "");
  EXPECT_TRUE(fs::exists(dir.path() / "w"));
}

TEST(FileContents, IoFailuresAreLoggedAndThrown) {
  ProgramFolderScope scope;
  const std::string missing = scope.folder() / "no/such.file";
  struct Case {
    std::function<void()> call;
    std::string log;
  } cases[] = {
      {[&] { ReadTextFile(missing, false); },
       "xfunc line 738: File input-output error occurred\r\n\r\n"},
      {[&] { ReadWideFile(missing); },
       "xfunc line 1175: File input-output error occurred\r\n\r\n"},
      {[&] { ReadWideFile(scope.folder().str()); },  // a folder opens but cannot be read
       "xfunc line 1175: File input-output error occurred\r\n\r\n"},
      {[&] { WriteWideFile(missing, u"x"); },
       "xfunc line 1141: File input-output error occurred\r\n\r\n"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no throw for " << c.log;
    } catch (const ErrorMessage& e) {
      EXPECT_STREQ(e.what(), "File input-output error occurred");
    }
    EXPECT_NE(scope.Log().find("secondary\\XFunc\\" + c.log), std::string::npos) << c.log;
  }
  EXPECT_NE(scope.Log().find("xfunc line 1176: " + missing + "\r\n"), std::string::npos);
  EXPECT_NE(scope.Log().find("xfunc line 1142: " + missing + "\r\n"), std::string::npos);
}

TEST(FileContents, AtomicReplaceKeepsModeAndLeavesNoTraceOnFailure) {
  TempFolder dir;
  dir.Write("settings", "old");
  fs::permissions(dir.path() / "settings", fs::perms(0600));
  EXPECT_TRUE(WriteFileAtomically(dir / "settings", std::string("new\0bytes", 9)));
  EXPECT_EQ(dir.Read("settings"), std::string("new\0bytes", 9));
  EXPECT_EQ(fs::status(dir.path() / "settings").permissions() & fs::perms::all, fs::perms(0600));

  // errno tells the caller why, for its message.
  EXPECT_FALSE(WriteFileAtomically(dir / "missing/settings", "x"));
  EXPECT_EQ(errno, ENOENT);
  fs::create_directories(dir.path() / "folder/inside");
  EXPECT_FALSE(WriteFileAtomically(dir / "folder", "x"));  // cannot replace a folder
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder/inside"));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "settings"}));
}

TEST(FileContents, CappedReadRefusesLongerFiles) {
  TempFolder dir;
  dir.Write("ten", "0123456789");
  std::string bytes = "stale";
  EXPECT_EQ(ReadFileBytes(dir / "ten", 10, bytes), ReadStatus::kOk);
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_EQ(ReadFileBytes(dir / "ten", 9, bytes), ReadStatus::kTooLarge);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadFileBytes(dir / "none", 9, bytes), ReadStatus::kCannotOpen);
  EXPECT_EQ(ReadFileBytes(dir.str(), 9, bytes), ReadStatus::kNotRegular);
  // Only regular files are read: a device or a pipe could never end or block forever.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (std::string odd : {std::string("/dev/zero"), dir / "pipe"})
    EXPECT_EQ(ReadFileBytes(odd, 1 << 20, bytes), ReadStatus::kNotRegular) << odd;
  // A file without a size of its own is still read whole.
  EXPECT_EQ(ReadFileBytes("/proc/self/status", 1 << 20, bytes), ReadStatus::kOk);
  EXPECT_NE(bytes.find("Name:"), std::string::npos);
}

TEST(FileContents, ReadAllAtTakesExactlyTheRangeOrNothing) {
  TempFolder dir;
  dir.Write("ten", "0123456789");
  UniqueFd fd(::open((dir / "ten").c_str(), O_RDONLY));
  ASSERT_TRUE(fd.valid());
  struct Case {
    int64_t offset;
    size_t size;
    bool read;
    const char* bytes;
  };
  const Case cases[] = {
      {0, 10, true, "0123456789"}, {7, 3, true, "789"}, {10, 0, true, ""},
      {8, 3, false, ""},  // runs past the end
      {-1, 2, false, ""},
  };
  for (const Case& c : cases) {
    std::string got(c.size, '\0');
    EXPECT_EQ(ReadAllAt(fd.get(), c.offset, got.data(), c.size), c.read) << c.offset << "+" << c.size;
    if (c.read) {
      EXPECT_EQ(got, c.bytes);
    }
  }
  EXPECT_FALSE(ReadAllAt(-1, 0, nullptr, 1));
}

}  // namespace
}  // namespace quibrel
