/*
 * Loads a line-based settings file into memory, lets callers read and change its parameters, and
 * writes it back with its comments where they stood. The constructor reads the bytes, and Parse
 * pairs each name line with the next non-comment line as its value, recording every comment with a
 * position counter. Serialize walks the parameters with the same counter and writes each comment
 * back before the line it preceded. Get and Set work on the first parameter with a matching name,
 * and every failure goes through Fail with code 3.
 */
#include "base/SIniFileClass.h"

#include "base/ErrorLog.h"
#include "base/FileContents.h"
#include "base/SourceIds.h"
#include "base/TextConversion.h"

namespace quibrel {

namespace {

constexpr int kFailureCode = 3;

// Log lines of this module's failures.
constexpr uint32_t kLineOpen = 48;
constexpr uint32_t kLineTooLarge = 52;
constexpr uint32_t kLineSetString = 181;
constexpr uint32_t kLineSetInt = 204;
constexpr uint32_t kLineSave = 240;
constexpr uint32_t kLineAdd = 260;

// The messages keep their original Russian wording, in UTF-8 like every other record of the log.
constexpr char kMissingFileHead[] = "SIniFileClass - ини-файл ";
constexpr char kMissingFileTail[] = " не существует";
constexpr char kNoSuchParameter[] = "SIniFileClass - попытка изменения несуществующего параметра";

// Being noreturn lets the constructor's switch and the Set methods rely on never continuing past a
// failure.
[[noreturn]] void Fail(uint32_t line, const std::string& message) {
  RaiseCode(source::kSIniFile, line, message, kFailureCode);
}

// Trailing CR, LF, space and tab go first, then only leading space and tab, so " a " followed by
// CR becomes "a"; begin and end are offsets into the whole buffer.
std::string Trim(const std::string& bytes, size_t begin, size_t end) {
  while (end > begin) {
    char c = bytes[end - 1];
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') break;
    --end;
  }
  while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\t')) ++begin;
  return bytes.substr(begin, end - begin);
}

// Walks the buffer one trimmed line at a time.
class LineReader {
 public:
  explicit LineReader(const std::string& bytes) : bytes_(bytes) {}
  // Text after the last LF is one more line, but a buffer ending in LF yields no empty extra line.
  bool Next(std::string& line) {
    if (pos_ >= bytes_.size()) return false;
    size_t lf = bytes_.find('\n', pos_);
    size_t end = lf == std::string::npos ? bytes_.size() : lf;
    line = Trim(bytes_, pos_, end);
    pos_ = lf == std::string::npos ? bytes_.size() : lf + 1;
    return true;
  }

 private:
  // Refers to the caller's buffer, which must outlive the reader.
  const std::string& bytes_;
  size_t pos_ = 0;
};

bool IsComment(const std::string& line) { return !line.empty() && line[0] == ';'; }

// A line Parse() gives back unchanged: no line break, nothing that trimming would take off.
bool ReadsBack(const std::string& line) {
  if (line.find_first_of("\r\n") != std::string::npos) return false;
  if (line.empty()) return true;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !blank(line.front()) && !blank(line.back());
}

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtoul(text, nullptr, 10) where unsigned long is 32 bits wide.
uint32_t StrToUl32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  bool overflow = false;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Capping at UINT32_MAX keeps value * 10 within 64 bits however many digits follow;
    // "99999999999" returns 4294967295.
    if (value > UINT32_MAX) {
      overflow = true;
      value = UINT32_MAX;  // keep scanning without growing
    }
  }
  if (!any) return 0;
  if (overflow) return UINT32_MAX;
  uint32_t v = static_cast<uint32_t>(value);
  // A minus sign negates modulo 2^32: "-1" gives 4294967295, which GetInt turns back into -1.
  return negative ? static_cast<uint32_t>(0u - v) : v;
}

}  // namespace

SIniFileClass::SIniFileClass(const std::string& path) : path_(path) {
  std::string bytes;
  // Each failing case ends in Fail, which never returns, so no case falls into the next.
  switch (ReadFileBytes(path, kMaxFileBytes, bytes)) {
    case ReadStatus::kOk:
      break;
    case ReadStatus::kCannotOpen:
    case ReadStatus::kNotRegular:
      Fail(kLineOpen, kMissingFileHead + path + kMissingFileTail);
    case ReadStatus::kTooLarge:
      Fail(kLineTooLarge, "SIniFileClass - settings file " + path + " is larger than " +
                              std::to_string(kMaxFileBytes) + " bytes");
  }
  Parse(bytes);
}

void SIniFileClass::Parse(const std::string& bytes) {
  LineReader reader(bytes);
  // Stays at 2k before the k-th name, counted from 0, and is 2k+1 after it. For the lines ";c",
  // "A", ";d", "1" the comments get 0 and 1, and A gets the value "1".
  int32_t counter = 0;
  std::string line;
  while (reader.Next(line)) {
    if (line.empty()) continue;
    if (IsComment(line)) {
      comments_.emplace_back(counter, line);
      continue;
    }
    std::string name = std::move(line);
    ++counter;
    std::string value;
    // A blank line is not a comment, so here it becomes the empty value; a name on the last line
    // also gets an empty value.
    while (reader.Next(line)) {
      if (!IsComment(line)) {
        value = std::move(line);
        break;
      }
      comments_.emplace_back(counter, line);
    }
    ++counter;
    parameters_.emplace_back(std::move(name), std::move(value));
  }
}

// Returns the first match, like GetString, so a Set changes the parameter that Get reads.
std::pair<std::string, std::string>* SIniFileClass::Find(const std::string& name) {
  for (auto& p : parameters_)
    if (p.first == name) return &p;
  return nullptr;
}

std::string SIniFileClass::GetString(const std::string& name) const {
  for (const auto& p : parameters_)
    if (p.first == name) return p.second;
  return {};
}

int32_t SIniFileClass::GetInt(const std::string& name) const {
  return static_cast<int32_t>(StrToUl32(GetString(name)));
}

void SIniFileClass::SetString(const std::string& name, const std::string& value) {
  auto* p = Find(name);
  if (p == nullptr) Fail(kLineSetString, std::string(kNoSuchParameter) + " " + name);
  p->second = value;
}

void SIniFileClass::SetInt(const std::string& name, int32_t value) {
  auto* p = Find(name);
  if (p == nullptr) Fail(kLineSetInt, kNoSuchParameter);
  // The cast keeps the bits, so a negative value is written in its unsigned form.
  p->second = NumberToText(static_cast<uint32_t>(value));
}

void SIniFileClass::SetOrAddString(const std::string& name, const std::string& value,
                                   const std::vector<std::string>& comment) {
  // Every check runs before anything changes, so a refused call leaves the object as it was.
  bool sound = !name.empty() && !IsComment(name) && ReadsBack(name) && ReadsBack(value) &&
               !IsComment(value);
  for (const std::string& line : comment) sound = sound && IsComment(line) && ReadsBack(line);
  if (!sound) {
    // The name is quoted, cut to 64 bytes, only when it is a single line without blanks at its
    // ends.
    Fail(kLineAdd, "SIniFileClass - parameter " + (ReadsBack(name) ? name.substr(0, 64) : "?") +
                       " cannot be written as given");
  }
  if (auto* p = Find(name)) {
    p->second = value;
    return;
  }
  // Position 2k stands before the k-th name: the new comment follows any comment that closed
  // the file, and the new name follows the comment.
  const int32_t before_name = static_cast<int32_t>(parameters_.size() * 2);
  // For example, with three parameters the existing lines used positions 0 to 5 and trailing
  // comments got 6; the new comments also get 6 and, stored after those, are written after them.
  for (const std::string& line : comment) comments_.emplace_back(before_name, line);
  parameters_.emplace_back(name, value);
}

std::string SIniFileClass::Serialize() const {
  std::string out;
  size_t next_comment = 0;
  // Comments are stored in file order, so their positions never decrease.
  const auto comments_at = [&](int32_t j) {
    // Emits, in stored order, every waiting comment whose position is at most j.
    while (next_comment < comments_.size() && comments_[next_comment].first <= j) {
      out += comments_[next_comment++].second;
      out += "\r\n";
    }
  };
  int32_t j = 0;
  for (const auto& [name, value] : parameters_) {
    comments_at(j);
    out += name;
    out += "\r\n";
    comments_at(++j);
    out += value;
    out += "\r\n";
    ++j;
  }
  // INT32_MAX flushes the comments after the last value, and all comments of a file with no
  // parameters.
  comments_at(INT32_MAX);
  return out;
}

void SIniFileClass::Save(const std::string& path) const {
  if (!WriteFileAtomically(path, Serialize()))
    Fail(kLineSave, "SIniFileClass - settings file " + path + " cannot be written");
}

}  // namespace quibrel
