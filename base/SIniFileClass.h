#pragma once
// SIniFileClass: one small ".cini" settings file held in memory.
//
// The format is line based 8-bit text with no sections and no separator: a parameter is a name
// line followed by its value line; lines starting with ";" are comments, kept with their place so
// Save() writes them back where they stood. Lines are trimmed (trailing CR, LF, space, tab; then
// leading space, tab); blank lines where a name is expected are dropped, where a value is expected
// they are the empty value. Names compare byte for byte. Bytes are never converted.
//
// Construction reads the whole file; Get*/Set* touch memory only; nothing is written until Save().
// Every failure logs one record and throws ErrorCode(3). An object belongs to one thread.
//
//   SIniFileClass ini(Folders().config + "Quibrel.cini");
//   ini.SetInt("Timeout", 1800);
//   ini.Save(ini.FilePath());

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quibrel {

class SIniFileClass {
 public:
  // A settings file is a few lines; a larger file is refused rather than read whole.
  static constexpr size_t kMaxFileBytes = size_t{1} << 20;

  // Reads and parses `path`. A missing, unreadable or oversized file throws ErrorCode(3).
  explicit SIniFileClass(const std::string& path);

  // The value of the first parameter named `name`; "" when there is none.
  std::string GetString(const std::string& name) const;
  // The value read as C strtoul does with a 32-bit unsigned long (whitespace, sign, digits up to
  // the first non-digit, overflow saturating to 4294967295), its 32 bits taken as signed. 0 for
  // an absent, empty or non-numeric value.
  int32_t GetInt(const std::string& name) const;
  // Replace the value of the first parameter named `name`, which must exist (ErrorCode(3)
  // otherwise, the object unchanged). SetInt writes the 32 bits unsigned: -1 is "4294967295".
  void SetString(const std::string& name, const std::string& value);
  void SetInt(const std::string& name, int32_t value);
  // Sets `name` as SetString does; a name the file lacks (a file written before the name
  // existed) is added at the end, after every line the file has, with `comment` lines (each
  // starting with ";") just above it. A name, value or comment that would not read back as given
  // (a line break, blanks at either end, a name or value taken for a comment, an empty name)
  // throws ErrorCode(3), the object unchanged.
  void SetOrAddString(const std::string& name, const std::string& value,
                      const std::vector<std::string>& comment = {});

  // Rewrites `path` completely with CR LF lines, comments at their places. The file is replaced
  // atomically; a failure logs, throws ErrorCode(3) and leaves the old file as it was.
  void Save(const std::string& path) const;

  const std::string& FilePath() const { return path_; }

  // Read-only views for tools and tests, in file order.
  const std::vector<std::pair<std::string, std::string>>& Parameters() const { return parameters_; }
  const std::vector<std::pair<int32_t, std::string>>& Comments() const { return comments_; }

  // The byte image Save() writes.
  std::string Serialize() const;

 private:
  void Parse(const std::string& bytes);
  std::pair<std::string, std::string>* Find(const std::string& name);

  // (name, value) in file order; duplicates kept, the first one wins.
  std::vector<std::pair<std::string, std::string>> parameters_;
  // (position, text): position counts the name and value lines read before the comment, so 2k
  // stands before the k-th name and 2k+1 between that name and its value.
  std::vector<std::pair<int32_t, std::string>> comments_;
  std::string path_;
};

}  // namespace quibrel
