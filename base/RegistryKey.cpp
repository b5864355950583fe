#include "base/RegistryKey.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/FolderTree.h"
#include "base/RegistryStore.h"
#include "base/SourceIds.h"
#include "base/TextMatching.h"
#include "base/UnicodeFold.h"

namespace quibrel {

namespace fmt = registry_format;

namespace {

constexpr char kInfoError[] = "GetRegistryKeyInfo: RegQueryInfoKey - Registry error occurred";
constexpr char kCreateError[] = "CreateRegistryKey: RegCreateKeyEx - Registry error occurred";
constexpr char kCloseError[] = "CloseRegistryKey: RegCloseKey - Registry error occurred";
constexpr char kSetError[] = "SetRegistryKeyValue: RegSetValueEx - Registry error occurred";
constexpr char kRetriveError[] =
    "\"vector<BYTE> RegistryKey::RetriveValue(string value_name)\" Error occurred";

constexpr int kCreateFailedCode = 20;
constexpr uint32_t kLineDamagedStore = 330;

constexpr uint32_t kAllAccess = 0xF003F;
constexpr uint32_t kQueryValueRight = 0x1;
constexpr uint32_t kSetValueRight = 0x2;
constexpr uint32_t kCreateSubkeyRight = 0x4;

// Limits a real registry has too; they keep a runaway caller from growing the store unbounded.
constexpr size_t kMaxKeyNameBytes = 255;
constexpr size_t kMaxPathDepth = 512;

struct Root {
  const char* name;
  uint64_t handle;
  uint32_t create_failure_line;  // the log line when a level below this root cannot be created
};

constexpr Root kRoots[] = {
    {"HKEY_CLASSES_ROOT", kClassesRoot, 105},   {"HKEY_CURRENT_USER", kCurrentUser, 140},
    {"HKEY_LOCAL_MACHINE", kLocalMachine, 175}, {"HKEY_USERS", kUsers, 210},
    {"HKEY_CURRENT_CONFIG", kCurrentConfig, 245}, {"HKEY_DYN_DATA", kDynData, 280},
};

const Root* RootByHandle(uint64_t handle) {
  for (const auto& r : kRoots)
    if (r.handle == handle) return &r;
  return nullptr;
}

const Root* RootByName(const std::string& name) {
  for (const auto& r : kRoots)
    if (name == r.name) return &r;
  return nullptr;
}

struct OpenKey {
  std::vector<std::string> path;
  uint32_t rights;
};

// Process-wide state: the store's location and the open handles. Recursive because the
// operations build on one another (opening ends with a query of the new handle).
struct State {
  std::recursive_mutex mutex;
  std::string store_path;
  std::map<uint64_t, OpenKey> open;
  uint64_t next_handle = 1;
  std::set<std::string> reported_damaged;
};

State& state() {
  static State s;
  return s;
}

std::string DefaultStorePath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      struct passwd* pw = ::getpwuid(::getuid());
      home = pw != nullptr ? pw->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.config";
  }
  if (base.back() != '/') base += '/';
  return base + "quibrel/registry";
}

bool Lookup(uint64_t handle, OpenKey& key) {
  if (const Root* root = RootByHandle(handle)) {
    key = OpenKey{{root->name}, kAllAccess};
    return true;
  }
  auto it = state().open.find(handle);
  if (it == state().open.end()) return false;
  key = it->second;
  return true;
}

uint64_t AddHandle(std::vector<std::string> path, uint32_t rights) {
  uint64_t handle = state().next_handle++;
  state().open.emplace(handle, OpenKey{std::move(path), rights});
  return handle;
}

// "a\b" -> {"a", "b"}; "" -> {}. False for an empty or over-long level.
bool SplitSubkey(const std::string& subkey, std::vector<std::string>& parts) {
  parts.clear();
  if (subkey.empty()) return true;
  size_t begin = 0;
  for (;;) {
    size_t end = subkey.find('\\', begin);
    std::string part = subkey.substr(begin, end == std::string::npos ? end : end - begin);
    if (part.empty() || part.size() > kMaxKeyNameBytes) return false;
    parts.push_back(std::move(part));
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

// The store image as read from disk.
struct Image {
  std::vector<RegistryStoreKey> keys;
  bool damaged = false;  // the file held more than we could read: keep it aside before rewriting
};

// False when the store exists but cannot be read. A missing store is an empty one.
bool LoadStore(const std::string& path, Image& image) {
  image = Image{};
  std::string bytes;
  size_t bad_line = 0;
  switch (ReadFileBytes(path, fmt::kMaxFileBytes, bytes)) {
    case ReadStatus::kOk:
      bad_line = RegistryStore::Parse(bytes, image.keys);
      break;
    case ReadStatus::kCannotOpen:
    case ReadStatus::kNotRegular: {
      struct stat st {};
      return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    }
    case ReadStatus::kTooLarge:
      bad_line = 1;
      break;
  }
  if (bad_line == 0) return true;
  image.damaged = true;
  // Once per process, or every lookup would add a record.
  if (state().reported_damaged.insert(path).second) {
    // Even with no error log to write to, the store is still usable.
    LogErrorNoThrow(source::kRegProcessor, ErrorLogPath(), kLineDamagedStore,
                    "Registry store " + path + " is damaged at line " + std::to_string(bad_line) +
                        "; its readable keys are used and the file is kept as " + path +
                        ".damaged when next written");
  }
  return true;
}

bool SaveStore(const std::string& path, const Image& image) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) CreateFolderPath(path.substr(0, slash));
  if (image.damaged) {
    const std::string aside = path + ".damaged";
    if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) return false;
  }
  return WriteFileAtomically(path, RegistryStore::Serialize(image.keys));
}

// Holds the store's advisory lock so read-modify-write cycles of two processes never interleave.
class StoreLock {
 public:
  explicit StoreLock(const std::string& store_path) {
    size_t slash = store_path.rfind('/');
    if (slash != std::string::npos && slash > 0) CreateFolderPath(store_path.substr(0, slash));
    fd_ = ::open((store_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  bool ok() const { return fd_ >= 0; }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

bool IsPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
  if (prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!EqualsNoCase(prefix[i], path[i])) return false;
  return true;
}

uint32_t Size32(size_t n) { return n >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

std::u32string FoldedName(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) out += FoldCase(DecodeUtf8(text, i));
  return out;
}

}  // namespace

// --- flags ---

uint32_t AccessRights(const RegistryAccessFlags& f) {
  uint32_t rights = 0;
  if (f.all_access) rights |= 0xF003F;
  if (f.create_link) rights |= 0x20;
  if (f.create_subkey) rights |= 0x4;
  if (f.enumerate_subkeys) rights |= 0x8;
  if (f.execute) rights |= 0x20019;
  if (f.notify) rights |= 0x10;
  if (f.query_value) rights |= 0x1;
  if (f.read) rights |= 0x20019;
  if (f.set_value) rights |= 0x2;
  if (f.write) rights |= 0x20006;
  return rights;
}

uint32_t RegistryTypeOf(const RegistryTypeFlags& f) {
  if (f.binary) return 3;
  if (f.dword) return 4;
  if (f.dword_little_endian) return 4;
  if (f.dword_big_endian) return 5;
  if (f.expand_string) return 2;
  if (f.link) return 6;
  if (f.multi_string) return 7;
  if (f.none) return 0;
  if (f.resource_list) return 8;
  if (f.string) return 1;
  return 0;
}

RegistryTypeFlags RegistryTypeFlagsFor(uint32_t type) {
  RegistryTypeFlags f;
  switch (type) {
    case 0: f.none = true; break;
    case 1: f.string = true; break;
    case 2: f.expand_string = true; break;
    case 3: f.binary = true; break;
    case 4: f.dword = true; break;
    case 5: f.dword_big_endian = true; break;
    case 6: f.link = true; break;
    case 7: f.multi_string = true; break;
    case 8: f.resource_list = true; break;
    default: break;
  }
  return f;
}

// --- store location ---

std::string RegistryStorePath() {
  std::lock_guard lock(state().mutex);
  return state().store_path.empty() ? DefaultStorePath() : state().store_path;
}

void SetRegistryStorePath(std::string path) {
  std::lock_guard lock(state().mutex);
  state().store_path = std::move(path);
}

size_t OpenRegistryHandleCount() {
  std::lock_guard lock(state().mutex);
  return state().open.size();
}

// --- free functions ---

RegistryKeyRecord GetRegistryKeyInfo(uint64_t handle) {
  std::lock_guard lock(state().mutex);
  OpenKey open;
  Image image;
  if (!Lookup(handle, open) || !LoadStore(RegistryStorePath(), image)) throw ErrorMessage(kInfoError);
  const RegistryStoreKey* key = RegistryStore::Find(image.keys, open.path);
  if (key == nullptr && open.path.size() > 1) throw ErrorMessage(kInfoError);  // removed meanwhile

  RegistryKeyRecord record;
  record.handle = handle;
  std::unordered_set<std::u32string> children;
  size_t longest_child = 0;
  for (const auto& other : image.keys) {
    if (other.path.size() <= open.path.size() || !IsPrefix(open.path, other.path)) continue;
    const std::string& child = other.path[open.path.size()];
    children.insert(FoldedName(child));
    longest_child = std::max(longest_child, child.size());
  }
  record.subkey_count = Size32(children.size());
  record.subkey_name_size = Size32(longest_child + 1);
  size_t longest_name = 0, largest_data = 0;
  if (key != nullptr) {
    for (const auto& v : key->values) {
      longest_name = std::max(longest_name, v.name.size());
      largest_data = std::max(largest_data, v.data.size());
    }
    record.value_count = Size32(key->values.size());
  }
  record.value_name_size = Size32(longest_name + 1);
  record.value_data_size = Size32(largest_data + 1);
  record.security_descriptor_size = 0;  // no per-key security in a per-user store
  return record;
}

RegistryKeyRecord OpenRegistryKey(const RegistryKeyRecord& parent, const std::string& subkey,
                                  const RegistryAccessFlags& access) {
  std::lock_guard lock(state().mutex);
  RegistryKeyRecord failed;
  failed.failed = true;
  OpenKey base;
  std::vector<std::string> parts;
  Image image;
  if (parent.failed || !Lookup(parent.handle, base) || !SplitSubkey(subkey, parts) ||
      base.path.size() + parts.size() > kMaxPathDepth || !LoadStore(RegistryStorePath(), image))
    return failed;
  std::vector<std::string> path = base.path;
  path.insert(path.end(), parts.begin(), parts.end());
  const RegistryStoreKey* key = RegistryStore::Find(image.keys, path);
  if (key == nullptr && path.size() > 1) return failed;
  if (key != nullptr) path = key->path;  // the stored spelling
  uint64_t handle = AddHandle(std::move(path), AccessRights(access));
  try {
    return GetRegistryKeyInfo(handle);
  } catch (...) {
    state().open.erase(handle);
    throw;
  }
}

RegistryKeyRecord CreateRegistryKey(const std::string& subkey, const RegistryKeyRecord& parent) {
  std::lock_guard lock(state().mutex);
  OpenKey base;
  std::vector<std::string> parts;
  if (parent.failed || !Lookup(parent.handle, base) || (base.rights & kCreateSubkeyRight) == 0 ||
      !SplitSubkey(subkey, parts) || base.path.size() + parts.size() > kMaxPathDepth)
    throw ErrorMessage(kCreateError);

  const std::string store = RegistryStorePath();
  StoreLock file_lock(store);
  Image image;
  if (!file_lock.ok() || !LoadStore(store, image)) throw ErrorMessage(kCreateError);
  std::vector<std::string> path = base.path;
  bool changed = false;
  // Every level gets its own entry, the root included, so the file lists the whole tree.
  for (size_t level = 0; level <= parts.size(); ++level) {
    if (level > 0) path.push_back(parts[level - 1]);
    if (RegistryStoreKey* existing = RegistryStore::Find(image.keys, path)) {
      path = existing->path;
    } else if (path.size() > 1 || !parts.empty()) {
      image.keys.push_back(RegistryStoreKey{path, {}});
      changed = true;
    }
  }
  if (changed && !SaveStore(store, image)) throw ErrorMessage(kCreateError);
  return GetRegistryKeyInfo(AddHandle(std::move(path), kAllAccess));
}

void CloseRegistryKey(RegistryKeyRecord& key) {
  std::lock_guard lock(state().mutex);
  if (RootByHandle(key.handle) == nullptr && state().open.erase(key.handle) == 0)
    throw ErrorMessage(kCloseError);
  key = RegistryKeyRecord{};
}

void SetRegistryKeyValue(const RegistryKeyRecord& key, const RegistryValue& value) {
  std::lock_guard lock(state().mutex);
  OpenKey open;
  if (key.failed || !Lookup(key.handle, open) || (open.rights & kSetValueRight) == 0 ||
      value.name.size() > fmt::kMaxNameBytes || value.data.size() > fmt::kMaxDataBytes)
    throw ErrorMessage(kSetError);

  const std::string store = RegistryStorePath();
  StoreLock file_lock(store);
  Image image;
  if (!file_lock.ok() || !LoadStore(store, image)) throw ErrorMessage(kSetError);
  RegistryStoreKey* stored = RegistryStore::Find(image.keys, open.path);
  if (stored == nullptr) {
    if (open.path.size() > 1) throw ErrorMessage(kSetError);  // the key was removed meanwhile
    image.keys.push_back(RegistryStoreKey{open.path, {}});  // a value right on a root
    stored = &image.keys.back();
  }
  RegistryStoreValue entry{value.name, RegistryTypeOf(value.type),
                           std::string(value.data.begin(), value.data.end())};
  bool replaced = false;
  for (auto& v : stored->values) {
    if (EqualsNoCase(v.name, value.name)) {
      v.type = entry.type;
      v.data = std::move(entry.data);  // the name keeps the case it was created with
      replaced = true;
      break;
    }
  }
  if (!replaced) stored->values.push_back(std::move(entry));
  if (!SaveStore(store, image)) throw ErrorMessage(kSetError);
}

std::vector<RegistryValue> EnumRegistryValues(const RegistryKeyRecord& key) {
  std::lock_guard lock(state().mutex);
  std::vector<RegistryValue> values;
  OpenKey open;
  Image image;
  if (key.failed || !Lookup(key.handle, open) || (open.rights & kQueryValueRight) == 0 ||
      !LoadStore(RegistryStorePath(), image))
    return values;
  const RegistryStoreKey* stored = RegistryStore::Find(image.keys, open.path);
  if (stored == nullptr) return values;
  for (const auto& v : stored->values) {
    // The record's sizes are the buffers: a value that outgrew them is not delivered.
    if (v.name.size() >= key.value_name_size || v.data.size() > key.value_data_size) break;
    values.push_back(RegistryValue{v.name, std::vector<uint8_t>(v.data.begin(), v.data.end()),
                                   RegistryTypeFlagsFor(v.type)});
  }
  return values;
}

// --- RegistryKey ---

RegistryKey::RegistryKey(const std::vector<std::string>& path) {
  if (path.empty()) throw ErrorMessage("Can't retrive a void key");
  if (path.size() == 1) throw ErrorMessage("Can't retrive a root key");
  const Root* root = RootByName(path[0]);
  if (root == nullptr) throw ErrorMessage("Unknown root key taken");

  RegistryAccessFlags all;
  all.all_access = true;
  RegistryKeyRecord current;
  current.handle = root->handle;
  // Unlike a real registry we close the level we hold when opening fails: nothing else could.
  const auto release = [&] {
    if (current.handle == root->handle) return;
    try {
      CloseRegistryKey(current);
    } catch (const ErrorMessage&) {
    }
  };
  for (size_t i = 1; i < path.size(); ++i) {
    RegistryKeyRecord next;
    try {
      next = OpenRegistryKey(current, path[i], all);
    } catch (...) {
      release();
      throw;
    }
    if (next.failed) {
      try {
        next = CreateRegistryKey(path[i], current);
      } catch (const ErrorMessage& e) {
        key_.failed = true;
        release();
        RaiseCode(source::kRegProcessor, root->create_failure_line, e.text(), kCreateFailedCode);
      }
    }
    if (current.handle != root->handle) CloseRegistryKey(current);
    current = next;
  }
  key_ = current;
  path_ = path;
  values_ = EnumRegistryValues(key_);
}

RegistryKey::~RegistryKey() {
  if (key_.handle != 0) {
    try {
      CloseRegistryKey(key_);
    } catch (const ErrorMessage&) {
      // A destructor cannot report; the handle is gone either way.
    }
  }
  values_.clear();
  path_.clear();
}

std::vector<uint8_t> RegistryKey::RetriveValue(const std::string& value_name) const {
  const std::string wanted = UpperCyrillic(value_name);
  for (const auto& v : values_)
    if (UpperCyrillic(v.name) == wanted) return v.data;
  throw ErrorMessage(kRetriveError);
}

}  // namespace quibrel
