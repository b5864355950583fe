#pragma once
// The per-user key store behind RegistryKey: a tree of keys under the predefined roots, each key
// holding named, typed byte values. This header is the store's file layout, shared by the reader
// and the writer, and the in-memory image both work on.
//
// File layout (UTF-8/ASCII text, one record per LF-ended line):
//
//   quibrel-registry 1                      header, always the first line
//   key <component>\<component>\...         a key; the first component is the root name
//   value <type> <data> <name>              a value of the key on the nearest "key" line above
//
//   <component>, <name>  percent-escaped bytes: every byte <= 0x20 or >= 0x7F, "%" and "\" as
//                        %XX (upper-case hex), so neither holds a space or a separator. A name
//                        may be empty (the key's default value); a component may not.
//   <type>               the registry type number in decimal, 0 ... 4294967295
//   <data>               the value's bytes as lower-case hex pairs, or "-" for no bytes
//
// Keys appear in creation order and every level of a key's path has its own "key" line. Names
// compare case-insensitively (Unicode simple folding) and keep the case they were created with.
// Anything else on a line, a value before the first key or a repeated key makes the line damaged:
// the reader skips it and reports the first damaged line, so what can be read is never lost.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quibrel {

namespace registry_format {
inline constexpr char kHeader[] = "quibrel-registry 1";
inline constexpr char kKeyTag[] = "key ";
inline constexpr char kValueTag[] = "value ";
inline constexpr char kEmptyData[] = "-";
inline constexpr char kSeparator = '\\';
// A store is a handful of keys; a file past this size is not ours and is not read.
inline constexpr size_t kMaxFileBytes = size_t{4} << 20;
// Limits of one value, as a guard against filling the store.
inline constexpr size_t kMaxNameBytes = 16383;
inline constexpr size_t kMaxDataBytes = size_t{1} << 20;
}  // namespace registry_format

struct RegistryStoreValue {
  std::string name;
  uint32_t type = 0;
  std::string data;  // raw bytes
  bool operator==(const RegistryStoreValue&) const = default;
};

struct RegistryStoreKey {
  std::vector<std::string> path;  // root name first
  std::vector<RegistryStoreValue> values;  // in the order they were first written
  bool operator==(const RegistryStoreKey&) const = default;
};

class RegistryStore {
 public:
  // Parses a store file. Returns 0 when every line was sound, else the 1-based number of the
  // first damaged line (a missing header counts as line 1); the sound lines are kept either way.
  static size_t Parse(const std::string& bytes, std::vector<RegistryStoreKey>& keys);
  static std::string Serialize(const std::vector<RegistryStoreKey>& keys);

  // The key whose path equals `path` case-insensitively, or nullptr.
  static RegistryStoreKey* Find(std::vector<RegistryStoreKey>& keys,
                                const std::vector<std::string>& path);
  static const RegistryStoreKey* Find(const std::vector<RegistryStoreKey>& keys,
                                      const std::vector<std::string>& path);

  static std::string Escape(const std::string& text);
  // False for a malformed escape.
  static bool Unescape(const std::string& text, std::string& out);
};

}  // namespace quibrel
