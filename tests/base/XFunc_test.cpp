/*
 * Checks the file-system and text helpers against real files in a TempFolder: copying and deleting
 * trees, creating folders, copying from file URLs, whole-file reads and writes, an atomic replace,
 * bounded reads, and the text conversion, comparison and search helpers. Tests of I/O failures use
 * a ProgramFolderScope to read the log those helpers write. The permission test runs its call in a
 * forked child without root through RunUnprivileged, because root could delete inside a read-only
 * folder anyway. Each test builds its own tree, so the tests do not depend on each other's order.
 */
#include "base/XFunc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "base/Errors.h"
#include "base/UniqueFd.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using testing::ProgramFolderScope;
using testing::TempFolder;

// --- folders and files ---

TEST(XFuncFolders, CopyFolderIntoCopiesTheTreeUnderTheSourcesNameReplacingFiles) {
  TempFolder dir;
  dir.Write("skins/Standard/English/page/run.htm", "new");
  dir.Write("skins/Standard/English/top.htm", "top");
  dir.Write("skins/Standard/English/empty/.keep", "");
  dir.Write("html/English/page/run.htm", "old");
  dir.Write("html/English/stale.htm", "stays");

  // The files land under html/English, named after the source folder's last part. The returned
  // count is the number of files copied: run.htm, top.htm and empty/.keep make 3.
  EXPECT_EQ(CopyFolderInto(dir / "skins/Standard/English", dir / "html"), 3u);
  // An existing destination file is overwritten with the source's content.
  EXPECT_EQ(dir.Read("html/English/page/run.htm"), "new");
  EXPECT_EQ(dir.Read("html/English/top.htm"), "top");
  EXPECT_TRUE(fs::exists(dir.path() / "html/English/empty/.keep"));
  // Files present only in the destination are kept, so the copy merges into the tree rather than
  // mirroring it.
  EXPECT_EQ(dir.Read("html/English/stale.htm"), "stays");

  // A trailing "/" on either side changes nothing; a missing destination is created.
  EXPECT_EQ(CopyFolderInto(dir / "skins/Standard/", dir / "new/dest/"), 3u);
  // With the trailing slash the source's last part is still Standard, so the tree lands under
  // new/dest/Standard and the count is again 3.
  EXPECT_EQ(dir.Read("new/dest/Standard/English/top.htm"), "top");
}

TEST(XFuncFolders, DeleteFilesEmptiesTheTreeButKeepsEveryFolder) {
  TempFolder dir;
  dir.Write("t/a.txt", "1");
  dir.Write("t/b.htm", "2");
  dir.Write("t/sub/c.txt", "3");
  dir.Write("t/sub/deeper/d.htm", "4");

  // The extension is given without its dot. b.htm goes, while a.txt and the deeper d.htm stay.
  DeleteFiles(dir / "t", "htm", true);  // top level only, one extension
  EXPECT_TRUE(fs::exists(dir.path() / "t/a.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "t/b.htm"));
  EXPECT_TRUE(fs::exists(dir.path() / "t/sub/deeper/d.htm"));

  // With the default arguments every file in the tree goes, whatever its extension, but all
  // folders down to the deepest remain.
  DeleteFiles(dir / "t");
  EXPECT_TRUE(fs::is_directory(dir.path() / "t/sub/deeper"));
  size_t files = 0;
  // Counting regular files at every depth proves none survived in any subfolder.
  for (auto& e : fs::recursive_directory_iterator(dir.path() / "t")) files += e.is_regular_file();
  EXPECT_EQ(files, 0u);

  // No result is returned to check; the call on a missing folder must simply neither throw nor
  // crash.
  DeleteFiles(dir / "missing");  // failures are ignored
}

TEST(XFuncFolders, DeleteFileOrFolderRemovesFilesAndWholeTrees) {
  TempFolder dir;
  dir.Write("f.txt", "x");
  dir.Write("tree/a/b/c.txt", "x");
  dir.Write("tree/d.txt", "x");
  EXPECT_TRUE(DeleteFileOrFolder(dir / "f.txt"));
  EXPECT_TRUE(DeleteFileOrFolder(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));
  // Returns true for a single file and for a whole tree, and false when nothing exists to delete.
  EXPECT_FALSE(DeleteFileOrFolder(dir / "missing"));
}

// Runs `call` in a child process without root's power over permissions, when we have it.
bool RunUnprivileged(const std::string& tree, const std::function<bool()>& call) {
  // A non-root process already obeys permission bits, so the call runs in-process.
  if (::geteuid() != 0) return call();
  // Both the tree's owner and the child switch to kNobody, so the child owns what it must delete
  // yet is bound by each folder's mode bits.
  constexpr uid_t kNobody = 65534;
  // lchown changes symbolic links themselves rather than their targets; an ownership error would
  // surface as the call failing.
  for (auto& e : fs::recursive_directory_iterator(tree)) (void)::lchown(e.path().c_str(), kNobody, kNobody);
  (void)::chown(tree.c_str(), kNobody, kNobody);
  pid_t pid = ::fork();
  if (pid == 0) {
    // setgid must come before setuid, because once the user id is no longer root the process may
    // not change its group. _exit then ends the child without running the parent's exit handlers
    // or flushing its copied streams.
    bool ok = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && call();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed or was killed counts as failure, as does a non-zero exit status.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(XFuncFolders, DeleteFileOrFolderStopsAtTheFirstFailure) {
  TempFolder dir;
  dir.Write("tree/a_locked/x.txt", "x");
  dir.Write("tree/b.txt", "x");
  // Mode 0555 takes write permission off a_locked, so a non-root user cannot unlink x.txt inside
  // it.
  fs::permissions(dir.path() / "tree/a_locked", fs::perms(0555));
  // The walk reaches a_locked first, fails there and returns false; the forked child reports that
  // as a non-zero exit.
  EXPECT_FALSE(RunUnprivileged(dir / "tree", [&] { return DeleteFileOrFolder(dir / "tree"); }));
  EXPECT_TRUE(fs::exists(dir.path() / "tree/a_locked/x.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "tree/b.txt"));  // walked in name order, after the failure
  fs::permissions(dir.path() / "tree/a_locked", fs::perms(0755));

  // The same walk succeeds once nothing stands in its way (and proves the child could act).
  fs::permissions(dir.path(), fs::perms(0777));
  EXPECT_TRUE(RunUnprivileged(dir / "tree", [&] { return DeleteFileOrFolder(dir / "tree"); }));
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));
}

TEST(XFuncFolders, CreateFolderPathCreatesEveryLevelAndAcceptsExistingOnes) {
  TempFolder dir;
  // A trailing slash is accepted, and each missing level a, b and c is made.
  EXPECT_TRUE(CreateFolderPath(dir / "a/b/c/"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
  dir.Write("a/b/c/keep.txt", "k");
  // A second call on an existing folder succeeds and leaves its contents alone.
  EXPECT_TRUE(CreateFolderPath(dir / "a/b/c"));
  EXPECT_EQ(dir.Read("a/b/c/keep.txt"), "k");
  dir.Write("file", "");
  EXPECT_TRUE(CreateFolderPath(dir / "file/under"));  // cannot be created: still true
}

TEST(XFuncFolders, CopyFileFromUrlTakesPathsAndFileUrls) {
  TempFolder dir;
  dir.Write("my dir/src.txt", "data");
  const std::string path = dir / "my dir/src.txt";
  // The space in "my dir" is written as %20, which CopyFileFromUrl must decode to find the file.
  const std::string encoded = dir.str() + "my%20dir/src.txt";
  struct Case {
    std::string source;
    bool ok;
  } cases[] = {
      {path, true},
      {"file://" + encoded, true},
      {"FILE://" + encoded, true},
      {"file://localhost" + encoded, true},
      {"file://" + dir.str() + "missing.txt", false},
      {dir / "my dir", false},  // a folder is not a file
  };
  // Each case writes to a new out<n> file, so a success cannot be credited to an earlier case's
  // copy.
  int n = 0;
  for (const auto& c : cases) {
    const std::string dest = dir / ("out" + std::to_string(n++));
    EXPECT_EQ(CopyFileFromUrl(dest, c.source, false), c.ok) << c.source;
    if (c.ok) {
      // Only the file name is passed, because Read takes a path relative to the folder.
      EXPECT_EQ(dir.Read(fs::path(dest).filename().string()), "data");
    }
  }

  dir.Write("existing", "old");
  // With the last argument false, an existing destination is refused and left untouched. With
  // true, it is overwritten.
  EXPECT_FALSE(CopyFileFromUrl(dir / "existing", path, false));
  EXPECT_EQ(dir.Read("existing"), "old");
  EXPECT_TRUE(CopyFileFromUrl(dir / "existing", path, true));
  EXPECT_EQ(dir.Read("existing"), "data");
  EXPECT_FALSE(CopyFileFromUrl(path, path, true));  // onto itself: refused, data kept
  EXPECT_EQ(dir.Read("my dir/src.txt"), "data");
}

// --- whole files ---

TEST(XFuncFiles, ReadTextFileDropsCarriageReturnsOrStopsAtNul) {
  TempFolder dir;
  // The length 7 is given so the embedded NUL and everything after it are written to the file.
  dir.Write("t", std::string("a\r\nb\0c\r", 7));
  // With false every carriage return is removed, including the last byte, and the NUL is kept as
  // part of the text.
  EXPECT_EQ(ReadTextFile(dir / "t", false), std::string("a\nb\0c", 5));
  // With true, reading stops at the NUL and carriage returns before it stay.
  EXPECT_EQ(ReadTextFile(dir / "t", true), "a\r\nb");
  dir.Write("empty", "");
  EXPECT_EQ(ReadTextFile(dir / "empty", false), "");
}

TEST(XFuncFiles, ReadWideFileTakesLittleEndianUnits) {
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
  // Each case rewrites the same file, so the file holds only that case's bytes.
  for (const auto& c : cases) {
    dir.Write("w", c.bytes);
    EXPECT_EQ(ReadWideFile(dir / "w"), c.text);
  }
}

TEST(XFuncFiles, WriteWideFileWritesUnitsWithoutBomAndTruncates) {
  TempFolder dir;
  WriteWideFile(dir / "w", u"A\u0416");
  // Each unit is written low byte first, with no byte order mark, so two characters give exactly
  // four bytes.
  EXPECT_EQ(dir.Read("w"), std::string("A\0\x16\x04", 4));
  WriteWideFile(dir / "w", u"");
  EXPECT_EQ(dir.Read("w"), "");
  // Writing an empty text still leaves an empty file behind rather than no file.
  EXPECT_TRUE(fs::exists(dir.path() / "w"));
}

TEST(XFuncFiles, IoFailuresAreLoggedAndThrown) {
  // The scope supplies the program folder whose log the failing calls write to.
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
    // Each failure must throw the fixed message and add its own record under the XFunc heading,
    // ending in two CRLF pairs.
    EXPECT_NE(scope.Log().find("secondary\\XFunc\\" + c.log), std::string::npos) << c.log;
  }
  // The failing calls with a missing path also log that path in a separate record after the
  // message record.
  EXPECT_NE(scope.Log().find("xfunc line 1176: " + missing + "\r\n"), std::string::npos);
  EXPECT_NE(scope.Log().find("xfunc line 1142: " + missing + "\r\n"), std::string::npos);
}

TEST(XFuncFiles, AtomicReplaceKeepsModeAndLeavesNoTraceOnFailure) {
  TempFolder dir;
  dir.Write("settings", "old");
  // A restrictive mode is set first, so the check below shows the replacement keeps it instead of
  // taking a fresh file's default.
  fs::permissions(dir.path() / "settings", fs::perms(0600));
  // The explicit length 9 keeps the NUL inside, showing the write takes raw bytes rather than a C
  // string.
  EXPECT_TRUE(WriteFileAtomically(dir / "settings", std::string("new\0bytes", 9)));
  EXPECT_EQ(dir.Read("settings"), std::string("new\0bytes", 9));
  EXPECT_EQ(fs::status(dir.path() / "settings").permissions() & fs::perms::all, fs::perms(0600));

  // errno tells the caller why, for its message.
  EXPECT_FALSE(WriteFileAtomically(dir / "missing/settings", "x"));
  // errno is checked right after the call, before any other call can overwrite it.
  EXPECT_EQ(errno, ENOENT);
  fs::create_directories(dir.path() / "folder/inside");
  EXPECT_FALSE(WriteFileAtomically(dir / "folder", "x"));  // cannot replace a folder
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder/inside"));
  std::vector<std::string> names;
  // Listing the folder after both failures shows no temporary file was left beside the targets.
  // Sorting makes the comparison independent of directory order.
  for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "settings"}));
}

TEST(XFuncFiles, CappedReadRefusesLongerFiles) {
  TempFolder dir;
  dir.Write("ten", "0123456789");
  // bytes starts non-empty so each check shows the call replaces it, and a refused file leaves it
  // empty.
  std::string bytes = "stale";
  EXPECT_EQ(ReadFileBytes(dir / "ten", 10, bytes), ReadStatus::kOk);
  EXPECT_EQ(bytes, "0123456789");
  // A file exactly at the cap of 10 is accepted; with a cap of 9 the same file is kTooLarge.
  EXPECT_EQ(ReadFileBytes(dir / "ten", 9, bytes), ReadStatus::kTooLarge);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadFileBytes(dir / "none", 9, bytes), ReadStatus::kCannotOpen);
  // The folder's own path names a directory, which is not a regular file.
  EXPECT_EQ(ReadFileBytes(dir.str(), 9, bytes), ReadStatus::kNotRegular);
  // Only regular files are read: a device or a pipe could never end or block forever.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (std::string odd : {std::string("/dev/zero"), dir / "pipe"})
    EXPECT_EQ(ReadFileBytes(odd, 1 << 20, bytes), ReadStatus::kNotRegular) << odd;
  // A file without a size of its own is still read whole.
  EXPECT_EQ(ReadFileBytes("/proc/self/status", 1 << 20, bytes), ReadStatus::kOk);
  // Finding the Name: field shows the content was really read, even though the file reports no
  // size of its own.
  EXPECT_NE(bytes.find("Name:"), std::string::npos);
}

TEST(XFuncFiles, ReadAllAtTakesExactlyTheRangeOrNothing) {
  TempFolder dir;
  dir.Write("ten", "0123456789");
  // UniqueFd holds the descriptor, so it is closed when the test ends.
  UniqueFd fd(::open((dir / "ten").c_str(), O_RDONLY));
  ASSERT_TRUE(fd.valid());
  struct Case {
    int64_t offset;
    size_t size;
    bool read;
    const char* bytes;
  };
  // {10, 0} reads nothing at the end and still succeeds, while {8, 3} needs a byte past the end
  // and fails as a whole.
  const Case cases[] = {
      {0, 10, true, "0123456789"}, {7, 3, true, "789"}, {10, 0, true, ""},
      {8, 3, false, ""},  // runs past the end
      {-1, 2, false, ""},
  };
  for (const Case& c : cases) {
    // The buffer has exactly the requested size, so a successful read must fill all of it.
    std::string got(c.size, '\0');
    EXPECT_EQ(ReadAllAt(fd.get(), c.offset, got.data(), c.size), c.read) << c.offset << "+" << c.size;
    if (c.read) {
      EXPECT_EQ(got, c.bytes);
    }
  }
  // A -1 descriptor must fail; the null buffer shows nothing is written before the failure is
  // noticed.
  EXPECT_FALSE(ReadAllAt(-1, 0, nullptr, 1));
}

// --- text ---

TEST(XFuncText, NarrowAndWideConvertWholeTexts) {
  struct Case {
    std::u16string wide;
    std::string narrow;
  } round_trips[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"\u0416\u0443\u0440\u043D\u0430\u043B \u00E9t\u00E9", "Журнал été"},  // longer in bytes
      {u"\U0001F600!", "\xF0\x9F\x98\x80!"},
  };
  // Each pair is checked in both directions, so one case proves the two conversions undo each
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
  for (const auto& c : bad) EXPECT_EQ(ToWide(c.narrow), c.wide) << c.narrow;
}

TEST(XFuncText, NumbersAndUpperCyrillic) {
  EXPECT_EQ(NumberToText(0), "0");
  EXPECT_EQ(NumberToText(4294967295u), "4294967295");
  EXPECT_EQ(NumberToText(255, true), "0xff");
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
  EXPECT_EQ(SignedToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(SignedToText(42), "42");

  EXPECT_EQ(UpperCyrillic("abc"), "ABC");
  EXPECT_EQ(UpperCyrillic("\xE0\xFF\xB8\xC0z1"), "\xC0\xDF\xB8\xC0Z1");  // ё (0xB8) stays
}

TEST(XFuncText, CompareNoCaseFoldsScriptsAndStaysTotal) {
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
    // Each pair is compared both ways and only the sign is checked. The order must therefore flip
    // with the arguments, not merely match in one direction.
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

TEST(XFuncText, SearchAndReplace) {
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
    // FindFrom returns the first match starting at or after start, with a negative start treated
    // as 0. FindLast returns the last match starting at or before start, with a negative start
    // meaning the whole text. Example: FindLast of "bc" from 2 finds the match at 1, not the one
    // at 4.
    EXPECT_EQ(FindFrom(t, c.pattern, c.start), c.from) << c.start;
    EXPECT_EQ(FindLast(t, c.pattern, c.start), c.last) << c.start;
    // The narrow FindLast must give the same indices here, since these ASCII texts have one byte
    // per unit.
    EXPECT_EQ(FindLast(ToNarrow(t), ToNarrow(c.pattern), c.start), c.last) << c.start;
  }
  // An empty pattern in an empty text is reported as not found.
  EXPECT_EQ(FindFrom(u"", u"", 0), -1);

  EXPECT_EQ(ReplaceAll("aaaa", "aa", "a"), "aa");  // non-overlapping, one pass
  // The replacement is literal: the two backslashes in the C++ string are copied as they are, with
  // no escape handling.
  EXPECT_EQ(ReplaceAll("x.y.z", ".", "\\\\"), "x\\\\y\\\\z");
  // An empty pattern leaves the text unchanged instead of inserting the replacement at every
  // position.
  EXPECT_EQ(ReplaceAll("abc", "", "X"), "abc");
  EXPECT_EQ(ReplaceAll("", "a", "b"), "");

  EXPECT_TRUE(IsDigits(u"0123456789"));
  EXPECT_FALSE(IsDigits(u""));
  EXPECT_FALSE(IsDigits(u"12a"));
  EXPECT_FALSE(IsDigits(u"\u0661"));  // only ASCII digits count
}

}  // namespace
}  // namespace quibrel
