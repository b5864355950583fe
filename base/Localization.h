#pragma once
// Localization: the user-visible texts of one language, looked up by key.
//
// A language lives in <folder><language>.loc: UTF-16LE text whose first two bytes (the byte-order
// mark) are skipped unchecked. Entries are pairs of lines, a key line then its text line; lines end
// with LF (usually CR LF) and lose all trailing CR and LF units, nothing else is trimmed. Empty
// lines where a key is expected are skipped; a key on the last line, with no text line, is
// dropped. Keys compare unit for unit and the first entry with a key wins. Lines of any length are
// read whole.
//
// A missing key is fatal for the caller: the lookup logs the key and then "Invalid localization
// string taken", and throws ErrorMessage("Invalid localization string taken").
//
// Usage: construct with the folder, Load(language), then look texts up; Load() again switches the
// language. An object belongs to one thread.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quibrel {

class Localization {
 public:
  // Language files are a few kilobytes; a larger one is refused rather than read whole.
  static constexpr size_t kMaxFileBytes = size_t{4} << 20;
  static constexpr char kMissingKeyMessage[] = "Invalid localization string taken";

  // `folder` gets a "/" appended unless it already ends in "/" or "\". The table starts empty.
  explicit Localization(std::string folder);

  // Replaces the table with the entries of <folder><language>.loc. A file that cannot be read (or
  // is over kMaxFileBytes, or a language name with a "/" that would leave the folder) logs
  // "Can't load localization file <path>" and throws ErrorMessage with that text; the table is
  // then empty.
  void Load(const std::string& language);

  // The text of the first entry with `key`.
  std::u16string GetWide(const std::u16string& key) const;
  // The same text as UTF-8, whole.
  std::string GetNarrow(const std::u16string& key) const;

  const std::string& Folder() const { return folder_; }
  // (key, text) in file order, for tools and tests.
  const std::vector<std::pair<std::u16string, std::u16string>>& Entries() const { return entries_; }

 private:
  void Parse(const std::string& bytes);

  std::string folder_;
  std::vector<std::pair<std::u16string, std::u16string>> entries_;
};

}  // namespace quibrel
