/*
 * Reads and writes the store's text file and looks keys up in its in-memory image. Parse splits
 * the bytes into lines, checks the header, and turns each key line and value line into
 * RegistryStoreKey and RegistryStoreValue records through the escape and hex helpers, keeping the
 * sound records and reporting the first damaged line. Serialize writes an image out in the same
 * layout. Find scans the image in order and compares each path component case-insensitively.
 */
#include "base/RegistryStore.h"

#include "base/PercentEncoding.h"
#include "base/UnicodeFold.h"

#include <unordered_map>
#include <unordered_set>

namespace quibrel {

namespace fmt = registry_format;

namespace {

// Bytes that would break the space- and separator-delimited fields or are not printable ASCII;
// Escape writes them as %XX and Unescape refuses them bare.
bool NeedsEscape(unsigned char c) { return c <= 0x20 || c >= 0x7F || c == '%' || c == '\\'; }

// Decodes hex pairs into raw bytes, "-" being the empty data; an empty, odd-length or over-limit
// text, or a non-hex digit, fails. For example "7965" gives the two bytes 0x79 0x65.
bool ParseData(const std::string& text, std::string& out) {
  out.clear();
  if (text == fmt::kEmptyData) return true;
  if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > fmt::kMaxDataBytes) return false;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

bool ParseType(const std::string& text, uint32_t& type) {
  // At most ten digits, so the running value fits 64 bits before the range check: "4294967295"
  // passes, while "4294967296" or any sign or space fails.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  type = static_cast<uint32_t>(v);
  return true;
}

// Splits on the separator and unescapes each component; an empty component, from an empty text or
// a doubled or trailing separator, fails the whole path.
bool ParseKeyPath(const std::string& text, std::vector<std::string>& path) {
  path.clear();
  size_t begin = 0;
  for (;;) {
    size_t end = text.find(fmt::kSeparator, begin);
    std::string component;
    if (!RegistryStore::Unescape(text.substr(begin, end == std::string::npos ? end : end - begin),
                                 component) ||
        component.empty())
      return false;
    path.push_back(std::move(component));
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

// The first two spaces bound type and data; the rest is the escaped name, which cannot hold a bare
// space. "1 79657300 Display%20Inline%20Images" gives type 1, the four bytes y e s 0 and the name
// with its spaces restored; an empty name is allowed.
bool ParseValue(const std::string& text, RegistryStoreValue& value) {
  size_t a = text.find(' ');
  if (a == std::string::npos) return false;
  size_t b = text.find(' ', a + 1);
  if (b == std::string::npos) return false;
  return ParseType(text.substr(0, a), value.type) &&
         ParseData(text.substr(a + 1, b - a - 1), value.data) &&
         RegistryStore::Unescape(text.substr(b + 1), value.name) &&
         value.name.size() <= fmt::kMaxNameBytes;
}

std::u32string Folded(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) out += FoldCase(DecodeUtf8(text, i));
  return out;
}

// Components joined by a unit no code point can take.
std::u32string FoldedPath(const std::vector<std::string>& path) {
  std::u32string out;
  for (const auto& component : path) {
    out += Folded(component);
    // Ending every component with this unit keeps paths that differ only in where they split from
    // folding to the same string.
    out += static_cast<char32_t>(0xFFFFFFFF);
  }
  return out;
}

bool SamePath(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!EqualsNoCase(a[i], b[i])) return false;
  return true;
}

}  // namespace

// Upper-case %XX for each byte NeedsEscape picks, so "a b%" becomes "a%20b%25".
std::string RegistryStore::Escape(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c)) {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool RegistryStore::Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both hex digits must exist: a % among the last two bytes fails.
      if (i + 2 >= text.size()) return false;
      int hi = HexDigitValue(text[i + 1]), lo = HexDigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (NeedsEscape(c)) {
      return false;
    } else {
      out += static_cast<char>(c);
    }
  }
  return true;
}

size_t RegistryStore::Parse(const std::string& bytes, std::vector<RegistryStoreKey>& keys) {
  keys.clear();
  size_t first_bad = 0;
  size_t line_no = 0;
  size_t pos = 0;
  // Folded names seen so far, so a hostile file of many keys or values parses in linear time.
  std::unordered_set<std::u32string> key_paths;
  std::unordered_map<std::u32string, size_t> value_names;  // of the current key
  bool have_key = false;
  const auto bad = [&] {
    if (first_bad == 0) first_bad = line_no;
  };
  while (pos < bytes.size()) {
    size_t lf = bytes.find('\n', pos);
    size_t end = lf == std::string::npos ? bytes.size() : lf;
    std::string line = bytes.substr(pos, end - pos);
    pos = lf == std::string::npos ? bytes.size() : lf + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // tolerate hand-edited files

    if (line_no == 1) {
      if (line == fmt::kHeader) continue;
      bad();
    }
    if (line.empty()) continue;
    if (line.rfind(fmt::kKeyTag, 0) == 0) {
      std::vector<std::string> path;
      // A key whose folded path was already seen is damaged and dropped, so the first spelling
      // stays.
      if (!ParseKeyPath(line.substr(sizeof fmt::kKeyTag - 1), path) ||
          !key_paths.insert(FoldedPath(path)).second) {
        bad();
        have_key = false;  // its values have no sound key to go to
        continue;
      }
      keys.push_back(RegistryStoreKey{std::move(path), {}});
      // Value names are unique per key, so the map restarts with each key.
      value_names.clear();
      have_key = true;
    } else if (line.rfind(fmt::kValueTag, 0) == 0) {
      RegistryStoreValue value;
      if (!have_key || !ParseValue(line.substr(sizeof fmt::kValueTag - 1), value)) {
        bad();
        continue;
      }
      auto& values = keys.back().values;
      // The map holds each folded name's index in values, so a repeated name replaces in place and
      // keeps its first position.
      auto [it, fresh] = value_names.emplace(Folded(value.name), values.size());
      if (fresh) {
        values.push_back(std::move(value));
      } else {
        values[it->second] = std::move(value);  // the later line wins, but the file was not ours
        bad();
      }
    } else {
      bad();
    }
  }
  return first_bad;
}

// Names and components go through Escape and data through hex, so no field holds the spaces or
// separators the reader splits on; empty data is written as "-" because ParseData rejects an empty
// field.
std::string RegistryStore::Serialize(const std::vector<RegistryStoreKey>& keys) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = fmt::kHeader;
  out += '\n';
  for (const auto& key : keys) {
    out += fmt::kKeyTag;
    for (size_t i = 0; i < key.path.size(); ++i) {
      if (i) out += fmt::kSeparator;
      out += Escape(key.path[i]);
    }
    out += '\n';
    for (const auto& v : key.values) {
      out += fmt::kValueTag;
      out += std::to_string(v.type);
      out += ' ';
      if (v.data.empty()) out += fmt::kEmptyData;
      for (const char ch : v.data) {
        const auto c = static_cast<unsigned char>(ch);
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
      }
      out += ' ';
      out += Escape(v.name);
      out += '\n';
    }
  }
  return out;
}

RegistryStoreKey* RegistryStore::Find(std::vector<RegistryStoreKey>& keys,
                                      const std::vector<std::string>& path) {
  // Linear in the number of keys and returns the first match; the pointer stays valid only until
  // the vector reallocates.
  for (auto& key : keys)
    if (SamePath(key.path, path)) return &key;
  return nullptr;
}

const RegistryStoreKey* RegistryStore::Find(const std::vector<RegistryStoreKey>& keys,
                                            const std::vector<std::string>& path) {
  for (const auto& key : keys)
    if (SamePath(key.path, path)) return &key;
  return nullptr;
}

}  // namespace quibrel
