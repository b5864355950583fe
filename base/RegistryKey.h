#pragma once
// Registry access over the per-user key store (base/RegistryStore.h for the file).
//
// The store keeps keys under the six predefined roots, each key with named, typed byte values.
// It lives at $XDG_CONFIG_HOME/quibrel/registry (~/.config/quibrel/registry without it); every
// change is written through at once by replacing the file atomically under an advisory lock, so
// a crash never loses it and two processes never interleave their changes. Key and value names
// compare case-insensitively.
//
// The free functions work on key records by value and raise ErrorMessage with their fixed texts;
// none writes the error log. RegistryKey opens one key by its path, creating missing levels, and
// keeps a snapshot of its values:
//
//   RegistryKey key({"HKEY_CURRENT_USER", "Software", "Microsoft", "Internet Explorer", "Main"});
//   std::vector<uint8_t> previous = key.RetriveValue("Display Inline Images");
//   SetRegistryKeyValue(key.Key(), {"Display Inline Images", {'y', 'e', 's', 0}, StringType()});
//
// Handles are process-wide and guarded by a lock; a RegistryKey object belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quibrel {

// The predefined root handles, by their usual numbers.
inline constexpr uint64_t kClassesRoot = 0x80000000;
inline constexpr uint64_t kCurrentUser = 0x80000001;
inline constexpr uint64_t kLocalMachine = 0x80000002;
inline constexpr uint64_t kUsers = 0x80000003;
inline constexpr uint64_t kCurrentConfig = 0x80000005;
inline constexpr uint64_t kDynData = 0x80000006;

// An open key and its sizes. `failed` marks an open that did not succeed; every other field is
// then 0. A closed record is all zero.
struct RegistryKeyRecord {
  bool failed = false;
  uint64_t handle = 0;
  uint32_t subkey_count = 0;
  uint32_t subkey_name_size = 0;   // longest subkey name + 1
  uint32_t value_count = 0;
  uint32_t value_name_size = 0;    // longest value name + 1
  uint32_t value_data_size = 0;    // largest value data + 1
  uint32_t security_descriptor_size = 0;
  bool operator==(const RegistryKeyRecord&) const = default;
};

// Rights asked for when a key is opened; the set flags are ORed into one rights mask.
struct RegistryAccessFlags {
  bool all_access = false;         // 0xF003F
  bool create_link = false;        // 0x20
  bool create_subkey = false;      // 0x4
  bool enumerate_subkeys = false;  // 0x8
  bool execute = false;            // 0x20019
  bool notify = false;             // 0x10
  bool query_value = false;        // 0x1
  bool read = false;               // 0x20019
  bool set_value = false;          // 0x2
  bool write = false;              // 0x20006
};
uint32_t AccessRights(const RegistryAccessFlags& flags);

// A value's type. Writing takes the type of the first set flag (in declaration order), 0 when
// none is set; reading sets exactly the one flag of the stored type (none for unknown types).
struct RegistryTypeFlags {
  bool binary = false;              // 3
  bool dword = false;               // 4
  bool dword_little_endian = false; // 4
  bool dword_big_endian = false;    // 5
  bool expand_string = false;       // 2
  bool link = false;                // 6
  bool multi_string = false;        // 7
  bool none = false;                // 0
  bool resource_list = false;       // 8
  bool string = false;              // 1
  bool operator==(const RegistryTypeFlags&) const = default;
};
uint32_t RegistryTypeOf(const RegistryTypeFlags& flags);
RegistryTypeFlags RegistryTypeFlagsFor(uint32_t type);
inline RegistryTypeFlags StringType() { return RegistryTypeFlagsFor(1); }
inline RegistryTypeFlags DwordType() { return RegistryTypeFlagsFor(4); }

struct RegistryValue {
  std::string name;
  std::vector<uint8_t> data;  // exactly as stored; a string includes its terminating zero
  RegistryTypeFlags type;
  bool operator==(const RegistryValue&) const = default;
};

// --- the store's location (tests point it at a temp folder) ---

// The store file in use: the one set last, else the per-user default.
std::string RegistryStorePath();
// "" returns to the per-user default.
void SetRegistryStorePath(std::string path);

// Handles open in this process, roots not counted: a leak check for callers and tests.
size_t OpenRegistryHandleCount();

// --- free functions ---

// Sizes of an open key. Raises "GetRegistryKeyInfo: RegQueryInfoKey - Registry error occurred".
RegistryKeyRecord GetRegistryKeyInfo(uint64_t handle);
// Opens `subkey` ("a\b" descends two levels, "" reopens the parent) with the combined rights.
// A missing key (or any other failure to open) gives {failed = true}, never an error.
RegistryKeyRecord OpenRegistryKey(const RegistryKeyRecord& parent, const std::string& subkey,
                                  const RegistryAccessFlags& access);
// Creates `subkey` and its missing levels (or opens it) with all access, written through to the
// store. Raises "CreateRegistryKey: RegCreateKeyEx - Registry error occurred".
RegistryKeyRecord CreateRegistryKey(const std::string& subkey, const RegistryKeyRecord& parent);
// Closes the handle (closing a root is a no-op) and clears the record.
// Raises "CloseRegistryKey: RegCloseKey - Registry error occurred" for a handle not open.
void CloseRegistryKey(RegistryKeyRecord& key);
// Writes (or replaces) the value, written through to the store. The handle needs the set-value
// right. Raises "SetRegistryKeyValue: RegSetValueEx - Registry error occurred".
void SetRegistryKeyValue(const RegistryKeyRecord& key, const RegistryValue& value);
// The key's values in the order they were first written, as far as they fit the record's name
// and data sizes (a value that grew since the record was taken ends the list). A handle without
// the query-value right, or not open, gives an empty list.
std::vector<RegistryValue> EnumRegistryValues(const RegistryKeyRecord& key);

// --- RegistryKey ---

class RegistryKey {
 public:
  // Opens the key at `path` (root name first, exact case), creating every missing level; only
  // the last level stays open. Raises ErrorMessage "Can't retrive a void key" (empty path),
  // "Can't retrive a root key" (root only) or "Unknown root key taken"; when a level cannot be
  // created, logs the creation error text and throws ErrorCode(20), the levels opened so far
  // closed again.
  explicit RegistryKey(const std::vector<std::string>& path);
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // The data of the first value read at opening whose name matches `value_name` after
  // UpperCyrillic on both. Raises "\"vector<BYTE> RegistryKey::RetriveValue(string
  // value_name)\" Error occurred" (one line) when none does.
  std::vector<uint8_t> RetriveValue(const std::string& value_name) const;

  const RegistryKeyRecord& Key() const { return key_; }
  const std::vector<RegistryValue>& Values() const { return values_; }
  const std::vector<std::string>& Path() const { return path_; }

 private:
  RegistryKeyRecord key_;
  std::vector<RegistryValue> values_;
  std::vector<std::string> path_;
};

}  // namespace quibrel
