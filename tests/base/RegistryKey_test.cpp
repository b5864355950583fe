/*
 * Exercises a registry emulation kept in a text store file: RegistryKey opens a path level by
 * level, creating missing levels, holds only the last handle and snapshots that key's values,
 * while free functions open, create, close, enumerate and set values through RegistryKeyRecord
 * handles. The fixture points the store at a temporary file for each test and restores the default
 * afterwards. The store holds a header line, one key line per key with its full backslash path,
 * and value lines with type, hex data or "-" and a percent-encoded name. Further tests pin error
 * texts, open-handle counts, damaged-store recovery, the default store location and the
 * flag-to-number mappings.
 */
#include "base/RegistryKey.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/Errors.h"
#include "base/RegistryStore.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Five levels under HKEY_CURRENT_USER, none present in a fresh store.
const std::vector<std::string> kMain = {"HKEY_CURRENT_USER", "Software", "Microsoft",
                                        "Internet Explorer", "Main"};

// Only the query and set rights are chosen; all other flags keep their defaults.
RegistryAccessFlags Access(bool query, bool set) {
  RegistryAccessFlags f;
  f.query_value = query;
  f.set_value = set;
  return f;
}

// A record carrying only a root's handle, used as the parent for OpenRegistryKey and
// CreateRegistryKey.
RegistryKeyRecord RootRecord(uint64_t root = kCurrentUser) {
  RegistryKeyRecord r;
  r.handle = root;
  return r;
}

class RegistryKeyTest : public ::testing::Test {
 protected:
  // Set in the constructor so every store read and write in a test, including those made inside
  // RegistryKey, uses the temporary folder; an empty path restores the default location.
  RegistryKeyTest() { SetRegistryStorePath(Store()); }
  ~RegistryKeyTest() override { SetRegistryStorePath(""); }

  std::string Store() const { return scope_.folder() / "config/quibrel/registry"; }
  std::string StoreText() const { return scope_.folder().Read("config/quibrel/registry"); }
  void WriteStore(const std::string& text) { scope_.folder().Write("config/quibrel/registry", text); }

  // Sets a value through a freshly opened key, as the browser settings do.
  void Set(const std::vector<std::string>& path, const std::string& name, const Bytes& data,
           RegistryTypeFlags type) {
    // The key closes when this scope ends, so each Set leaves no handle open.
    RegistryKey key(path);
    SetRegistryKeyValue(key.Key(), RegistryValue{name, data, type});
  }

  // Only ErrorMessage is caught; ErrorCode and other exceptions reach the test.
  template <typename F>
  std::string RaisedText(F call) {
    try {
      call();
    } catch (const ErrorMessage& e) {
      return e.text();
    }
    return "(no error)";
  }

  testing::ProgramFolderScope scope_;
};

TEST_F(RegistryKeyTest, OpeningCreatesEveryMissingLevelAndHoldsOnlyTheLast) {
  {
    RegistryKey key({"HKEY_CURRENT_USER", "Quibrel"});
    EXPECT_FALSE(key.Key().failed);
    EXPECT_NE(key.Key().handle, 0u);
    EXPECT_NE(key.Key().handle, kCurrentUser);
    EXPECT_TRUE(key.Values().empty());
  }
  // The root gets a key line of its own before its subkey.
  EXPECT_EQ(StoreText(), "quibrel-registry 1\nkey HKEY_CURRENT_USER\nkey HKEY_CURRENT_USER\\Quibrel\n");

  RegistryKeyRecord kept;
  {
    RegistryKey key(kMain);
    // A copy of the record, whose handle is closed once key leaves its scope.
    kept = key.Key();
    EXPECT_EQ(key.Path(), kMain);
  }
  // Every level exists now; the key's handle went with the object, the root stays usable.
  RegistryKeyRecord level = OpenRegistryKey(RootRecord(), "Software\\Microsoft\\Internet Explorer",
                                            Access(true, false));
  EXPECT_FALSE(level.failed);
  EXPECT_EQ(level.subkey_count, 1u);
  // Main is the only subkey, and name sizes count one past the longest name.
  EXPECT_EQ(level.subkey_name_size, 5u);  // "Main" + 1
  CloseRegistryKey(level);
  // Closing resets the record to its default value.
  EXPECT_EQ(level, RegistryKeyRecord{});
  // The destructor already closed kept's handle, so closing it again raises.
  EXPECT_EQ(RaisedText([&] { CloseRegistryKey(kept); }),
            "CloseRegistryKey: RegCloseKey - Registry error occurred");
  RegistryKeyRecord root = RootRecord();
  CloseRegistryKey(root);  // closing a root is harmless
  RegistryKeyRecord software = OpenRegistryKey(RootRecord(), "Software", Access(true, false));
  EXPECT_FALSE(software.failed);
  CloseRegistryKey(software);
  // Every handle opened here has been closed again.
  EXPECT_EQ(OpenRegistryHandleCount(), 0u);
}

TEST_F(RegistryKeyTest, ValuesRoundTripWithTheirTypesAndExactBytes) {
  const Bytes yes = {'y', 'e', 's', 0};
  const Bytes zero = {0, 0, 0, 0};
  const Bytes odd = {0x00, 0x0A, 0x20, 0x25, 0xFF};
  Set(kMain, "Display Inline Images", yes, StringType());
  Set(kMain, "1402", {0x01, 0x02, 0x03, 0x04}, DwordType());
  // Setting an existing name replaces its data and type but keeps its place, so 1402 stays second
  // in the listing.
  Set(kMain, "1402", zero, DwordType());  // replaced in place, not added
  Set(kMain, "empty", {}, RegistryTypeFlagsFor(3));
  // An empty name is the key's default value.
  Set(kMain, "", odd, RegistryTypeFlagsFor(0));  // the default value, any bytes
  Set(kMain, "name with %\\ and \xC3\xA9", odd, RegistryTypeFlagsFor(7));

  RegistryKey key(kMain);
  EXPECT_EQ(key.Values(),
            (std::vector<RegistryValue>{
                {"Display Inline Images", yes, StringType()},
                {"1402", zero, DwordType()},
                {"empty", {}, RegistryTypeFlagsFor(3)},
                {"", odd, RegistryTypeFlagsFor(0)},
                {"name with %\\ and \xC3\xA9", odd, RegistryTypeFlagsFor(7)},
            }));
  EXPECT_EQ(key.Key().value_count, 5u);
  EXPECT_EQ(key.Key().value_name_size, 22u);  // "Display Inline Images" + 1
  // Data size is also one past the longest data: odd has 5 bytes, giving 6.
  EXPECT_EQ(key.Key().value_data_size, 6u);
  // A value line holds the type number, the data as lower-case hex and the percent-encoded name;
  // 79657300 is the bytes of yes.
  EXPECT_NE(StoreText().find("\nvalue 1 79657300 Display%20Inline%20Images\n"), std::string::npos);
  // Empty data is written as "-".
  EXPECT_NE(StoreText().find("\nvalue 3 - empty\n"), std::string::npos);
}

TEST_F(RegistryKeyTest, RetriveValueMatchesAsciiCaseFromTheSnapshotOnly) {
  Set(kMain, "Display Inline Images", {'n', 'o', 0}, StringType());
  RegistryKey key(kMain);
  EXPECT_EQ(key.RetriveValue("DISPLAY INLINE images"), (Bytes{'n', 'o', 0}));
  // The store gains the value, but this key's snapshot, taken when it was opened, does not.
  SetRegistryKeyValue(key.Key(), RegistryValue{"later", {1}, DwordType()});
  const std::string missing =
      "\"vector<BYTE> RegistryKey::RetriveValue(string value_name)\" Error occurred";
  EXPECT_EQ(RaisedText([&] { key.RetriveValue("later"); }), missing);
  // Names match without ASCII case but otherwise exactly, so a trailing space misses.
  EXPECT_EQ(RaisedText([&] { key.RetriveValue("Display Inline Images "); }), missing);
  // A freshly opened key takes a new snapshot and finds the value.
  EXPECT_EQ(RegistryKey(kMain).RetriveValue("LATER"), (Bytes{1}));
  EXPECT_TRUE(scope_.Log().empty());  // lookups raise, they never log
}

TEST_F(RegistryKeyTest, KeyNamesCompareWithoutCaseAndKeepTheirSpelling) {
  Set({"HKEY_CURRENT_USER", "Software", "Quibrel"}, "v", {7}, DwordType());
  RegistryKey key({"HKEY_CURRENT_USER", "SOFTWARE", "quibrel"});
  EXPECT_EQ(key.RetriveValue("V"), Bytes{7});
  Set({"HKEY_CURRENT_USER", "software", "QUIBREL"}, "V", {8}, DwordType());
  // The store keeps the first spelling of each key and value name; the second Set replaced v's
  // data with 08 rather than adding V.
  EXPECT_EQ(StoreText(),
            "quibrel-registry 1\nkey HKEY_CURRENT_USER\nkey HKEY_CURRENT_USER\\Software\n"
            "key HKEY_CURRENT_USER\\Software\\Quibrel\nvalue 4 08 v\n");
}

// Bad paths raise before the store is read or written; root names must match a known name exactly,
// so lower case and abbreviations fail, unlike the case-free subkey names.
TEST_F(RegistryKeyTest, BadPathsAreRaisedWithoutLogging) {
  struct Case {
    std::vector<std::string> path;
    std::string text;
  } cases[] = {
      {{}, "Can't retrive a void key"},
      {{"HKEY_CURRENT_USER"}, "Can't retrive a root key"},
      {{"HKEY_PERFORMANCE_DATA", "x"}, "Unknown root key taken"},
      {{"hkey_current_user", "x"}, "Unknown root key taken"},
      {{"HKCU", "x"}, "Unknown root key taken"},
  };
  for (const auto& c : cases) EXPECT_EQ(RaisedText([&] { RegistryKey key(c.path); }), c.text);
  EXPECT_TRUE(scope_.Log().empty());
  // No store file is created by these failures.
  EXPECT_FALSE(fs::exists(Store()));
}

TEST_F(RegistryKeyTest, UncreatableLevelLogsTheCreateErrorPerRootAndThrowsTwenty) {
  // A plain file where the store's folder must be makes every level creation fail.
  scope_.folder().Write("config/quibrel", "a file where the store's folder should be");
  struct Case {
    const char* root;
    uint32_t line;
  } cases[] = {
      {"HKEY_CLASSES_ROOT", 105}, {"HKEY_CURRENT_USER", 140},   {"HKEY_LOCAL_MACHINE", 175},
      {"HKEY_USERS", 210},        {"HKEY_CURRENT_CONFIG", 245}, {"HKEY_DYN_DATA", 280},
  };
  // Each root's creation logs its own record, at a position that differs per root, before
  // ErrorCode 20 is thrown.
  for (const auto& c : cases) {
    try {
      RegistryKey key({c.root, "Software"});
      ADD_FAILURE() << c.root;
    } catch (const ErrorCode& e) {
      EXPECT_EQ(e.code(), 20);
    }
    EXPECT_NE(scope_.Log().find("secondary\\RegProcessor\\RegProcessor line " +
                                std::to_string(c.line) +
                                ": CreateRegistryKey: RegCreateKeyEx - Registry error occurred\r\n"),
              std::string::npos)
        << c.root;
  }
  // Failed openings leave no handle open.
  EXPECT_EQ(OpenRegistryHandleCount(), 0u);
}

TEST_F(RegistryKeyTest, FailureBelowAnOpenLevelClosesIt) {
  // A temporary destroyed at once, so Software exists before the count is taken.
  RegistryKey({"HKEY_CURRENT_USER", "Software"});
  const size_t open_before = OpenRegistryHandleCount();
  // "Software" opens; a level name longer than any key may have cannot be created below it.
  EXPECT_THROW(RegistryKey({"HKEY_CURRENT_USER", "Software", std::string(256, 'k')}), ErrorCode);
  // The Software handle opened before the failing level is closed again.
  EXPECT_EQ(OpenRegistryHandleCount(), open_before);
  EXPECT_NE(scope_.Log().find("RegProcessor line 140: CreateRegistryKey"), std::string::npos);
}

TEST_F(RegistryKeyTest, FreeFunctionsRaiseTheirTextsAndHonourRights) {
  Set(kMain, "v", {1}, DwordType());
  RegistryKeyRecord read_only =
      OpenRegistryKey(RootRecord(), "Software\\Microsoft\\Internet Explorer\\Main", Access(true, false));
  ASSERT_FALSE(read_only.failed);
  // With only the query right a key can list values but not set them.
  EXPECT_EQ(EnumRegistryValues(read_only).size(), 1u);
  EXPECT_EQ(RaisedText([&] { SetRegistryKeyValue(read_only, {"v", {2}, DwordType()}); }),
            "SetRegistryKeyValue: RegSetValueEx - Registry error occurred");
  RegistryKeyRecord write_only =
      OpenRegistryKey(RootRecord(), "Software\\Microsoft\\Internet Explorer\\Main", Access(false, true));
  // Without the query right the listing comes back empty, yet setting still works.
  EXPECT_TRUE(EnumRegistryValues(write_only).empty());
  SetRegistryKeyValue(write_only, {"v", {2}, DwordType()});
  EXPECT_EQ(RegistryKey(kMain).RetriveValue("v"), Bytes{2});

  RegistryKeyRecord failed;
  failed.failed = true;
  // OpenRegistryKey never creates: a missing key, an empty path component, a leading backslash or
  // a failed parent each return a record with only failed set.
  EXPECT_EQ(OpenRegistryKey(RootRecord(), "Software\\Nope", Access(true, true)), failed);
  EXPECT_EQ(OpenRegistryKey(RootRecord(), "Software\\\\Microsoft", Access(true, true)), failed);
  EXPECT_EQ(OpenRegistryKey(RootRecord(), "\\Software", Access(true, true)), failed);
  EXPECT_EQ(OpenRegistryKey(failed, "Software", Access(true, true)), failed);
  EXPECT_EQ(RaisedText([&] { CreateRegistryKey("x", read_only); }),  // no create-subkey right
            "CreateRegistryKey: RegCreateKeyEx - Registry error occurred");
  EXPECT_EQ(RaisedText([&] { CreateRegistryKey(std::string(256, 'k'), RootRecord()); }),
            "CreateRegistryKey: RegCreateKeyEx - Registry error occurred");
  // An unknown handle number raises.
  EXPECT_EQ(RaisedText([&] { GetRegistryKeyInfo(987654321); }),
            "GetRegistryKeyInfo: RegQueryInfoKey - Registry error occurred");

  RegistryKeyRecord made = CreateRegistryKey("Software\\Quibrel\\Deep", RootRecord());
  // A new key has no values, so both size fields are 0 + 1.
  EXPECT_EQ(made.value_count, 0u);
  EXPECT_EQ(made.value_name_size, 1u);
  EXPECT_EQ(made.value_data_size, 1u);
  for (auto* r : {&read_only, &write_only, &made}) CloseRegistryKey(*r);
  EXPECT_EQ(OpenRegistryHandleCount(), 0u);
  // made was closed in the loop above, so a second close raises.
  EXPECT_EQ(RaisedText([&] { CloseRegistryKey(made); }),
            "CloseRegistryKey: RegCloseKey - Registry error occurred");
  // None of these free-function errors is logged.
  EXPECT_TRUE(scope_.Log().empty());
}

TEST_F(RegistryKeyTest, EnumerationStopsAtAValueThatOutgrewTheRecord) {
  Set(kMain, "a", {1}, DwordType());
  Set(kMain, "b", {2}, DwordType());
  // The record's sizes are taken now: one-character names and one-byte data give 2 and 2.
  RegistryKeyRecord record = CreateRegistryKey("Software\\Microsoft\\Internet Explorer\\Main", RootRecord());
  SetRegistryKeyValue(record, {"a", {1, 2, 3, 4, 5}, RegistryTypeFlagsFor(3)});
  // The new 5-byte value exceeds the record's data size of 2, so enumerating with this record
  // yields nothing.
  EXPECT_TRUE(EnumRegistryValues(record).empty());
  // Info queried after the change is sized for the new value and lists both.
  EXPECT_EQ(EnumRegistryValues(GetRegistryKeyInfo(record.handle)).size(), 2u);
  CloseRegistryKey(record);
}

TEST_F(RegistryKeyTest, DamagedStoreIsReadAsFarAsSoundAndKeptAsideOnWrite) {
  // The fourth store line has an odd count of hex digits and the sixth an unknown tag; both are
  // skipped, and the first bad one is the one reported.
  const std::string damaged =
      "quibrel-registry 1\nkey HKEY_CURRENT_USER\nkey HKEY_CURRENT_USER\\Software\n"
      "value 4 0100000 odd-hex\nvalue 4 01000000 good\ngarbage\n";
  WriteStore(damaged);
  {
    RegistryKey key({"HKEY_CURRENT_USER", "Software"});
    EXPECT_EQ(key.RetriveValue("good"), (Bytes{1, 0, 0, 0}));
    // A second opening reads the store again but does not log the damage again.
    RegistryKey again({"HKEY_CURRENT_USER", "Software"});
  }
  std::string log = scope_.Log();
  const std::string report =
      "RegProcessor line 330: Registry store " + Store() + " is damaged at line 4;";
  size_t first = log.find(report);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(report, first + 1), std::string::npos) << "reported once";
  EXPECT_EQ(StoreText(), damaged);  // reading never rewrites

  // The first write keeps the damaged file aside as registry.damaged and rewrites the store from
  // what was read, without the bad lines.
  Set({"HKEY_CURRENT_USER", "Software"}, "new", {9}, DwordType());
  EXPECT_EQ(scope_.folder().Read("config/quibrel/registry.damaged"), damaged);
  EXPECT_EQ(StoreText(),
            "quibrel-registry 1\nkey HKEY_CURRENT_USER\nkey HKEY_CURRENT_USER\\Software\n"
            "value 4 01000000 good\nvalue 4 09 new\n");
}

TEST_F(RegistryKeyTest, UnreadableOrOversizedStoreFailsCleanly) {
  // A folder at the store path cannot be read as a file, which raises ErrorCode.
  fs::create_directories(Store());  // a folder where the file should be
  EXPECT_THROW(RegistryKey({"HKEY_CURRENT_USER", "x"}), ErrorCode);
  fs::remove(Store());

  // One byte over the size limit makes the store count as damaged: it is moved aside and an empty
  // store used.
  WriteStore(std::string(registry_format::kMaxFileBytes + 1, 'k'));
  RegistryKey key({"HKEY_CURRENT_USER", "x"});  // an empty store in its place; the file set aside
  EXPECT_EQ(fs::file_size(Store() + ".damaged"), registry_format::kMaxFileBytes + 1);
}

// With no override set, the store lives under XDG_CONFIG_HOME when that is an absolute path,
// otherwise under HOME/.config.
TEST_F(RegistryKeyTest, StoreDefaultsToTheUsersConfigFolder) {
  const char* saved_xdg = getenv("XDG_CONFIG_HOME");
  const char* saved_home = getenv("HOME");
  // Copied, since later setenv calls may change the strings getenv returned.
  std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";
  SetRegistryStorePath("");
  setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(RegistryStorePath(), "/x/cfg/quibrel/registry");
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(RegistryStorePath(), "/home/u/.config/quibrel/registry");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(RegistryStorePath(), "/home/u/.config/quibrel/registry");
  // The environment is restored as found, unsetting variables that were absent.
  saved_xdg ? setenv("XDG_CONFIG_HOME", xdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  saved_home ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
  // The store points back at the temporary file for the rest of the test.
  SetRegistryStorePath(Store());
  EXPECT_EQ(RegistryStorePath(), Store());
}

TEST(RegistryFlags, AccessAndTypeFlagsMapToTheirNumbers) {
  RegistryAccessFlags access;
  EXPECT_EQ(AccessRights(access), 0u);
  access.read = true;
  access.set_value = true;
  // read maps to 0x20019 and set_value adds 0x2, giving 0x2001B.
  EXPECT_EQ(AccessRights(access), 0x2001Bu);
  access.all_access = true;
  // all_access adds 0xF003F, combined by OR with the read bits.
  EXPECT_EQ(AccessRights(access), 0xF003Fu | 0x20019u);

  RegistryTypeFlags type;
  EXPECT_EQ(RegistryTypeOf(type), 0u);
  type.string = true;
  type.dword_big_endian = true;  // the earlier flag decides
  // With string (1) and dword_big_endian (5) both set, the result is 5.
  EXPECT_EQ(RegistryTypeOf(type), 5u);
  // Types 0 to 8 map to flags and back unchanged; 9 gives no flags and 11 maps back to 0.
  for (uint32_t t = 0; t <= 8; ++t) EXPECT_EQ(RegistryTypeOf(RegistryTypeFlagsFor(t)), t);
  EXPECT_EQ(RegistryTypeFlagsFor(9), RegistryTypeFlags{});
  EXPECT_EQ(RegistryTypeOf(RegistryTypeFlagsFor(11)), 0u);
}

// Parse returns the 1-based number of the first bad line, or 0, and keeps every sound key; a bad
// key line also drops the values under it.
TEST(RegistryStoreFormat, DamagedLinesAreReportedAndSkipped) {
  struct Case {
    const char* name;
    std::string text;
    size_t bad_line;
    size_t keys;
  } cases[] = {
      {"sound", "quibrel-registry 1\nkey A\nvalue 1 - n\nkey A\\B\n", 0, 2},
      {"crlf and blank lines", "quibrel-registry 1\r\n\r\nkey A\r\n", 0, 1},
      {"empty file", "", 0, 0},
      {"no header", "key A\n", 1, 1},
      {"other version", "quibrel-registry 2\nkey A\n", 1, 1},
      {"value before key", "quibrel-registry 1\nvalue 1 - n\nkey A\n", 2, 1},
      {"empty component", "quibrel-registry 1\nkey A\\\\B\n", 2, 0},
      {"space in name", "quibrel-registry 1\nkey A B\n", 2, 0},
      {"bad escape", "quibrel-registry 1\nkey A%4\n", 2, 0},
      {"repeated key, any case", "quibrel-registry 1\nkey A\nkey a\n", 3, 1},
      {"values of a bad key dropped", "quibrel-registry 1\nkey A\nkey a\nvalue 1 - n\n", 3, 1},
      {"type overflow", "quibrel-registry 1\nkey A\nvalue 4294967296 - n\n", 3, 1},
      {"odd hex", "quibrel-registry 1\nkey A\nvalue 1 abc n\n", 3, 1},
      {"missing name field", "quibrel-registry 1\nkey A\nvalue 1 -\n", 3, 1},
      {"unknown tag", "quibrel-registry 1\nkey A\nflag x\n", 3, 1},
  };
  // For example "no header" reports 1 yet still reads key A, while "repeated key, any case"
  // rejects key a as a repeat of A.
  for (const auto& c : cases) {
    std::vector<RegistryStoreKey> keys;
    EXPECT_EQ(RegistryStore::Parse(c.text, keys), c.bad_line) << c.name;
    EXPECT_EQ(keys.size(), c.keys) << c.name;
  }
}

TEST(RegistryStoreFormat, SerializeAndParseRoundTripAnyBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Value entries are name, type and data; the second key's name leaves out byte 0, while value
  // names and data hold all 256 bytes and the type is the largest uint32_t.
  std::vector<RegistryStoreKey> keys = {
      {{"HKEY_USERS"}, {{"", 0, ""}}},
      {{"HKEY_USERS", all.substr(1)}, {{all, 4294967295u, all}, {"x", 3, std::string(1, '\0')}}},
  };
  std::vector<RegistryStoreKey> back;
  EXPECT_EQ(RegistryStore::Parse(RegistryStore::Serialize(keys), back), 0u);
  // Parsing the serialized text gives back the same keys in the same order.
  EXPECT_EQ(back, keys);
}

}  // namespace
}  // namespace quibrel
