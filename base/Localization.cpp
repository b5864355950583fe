#include "base/Localization.h"

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/SourceIds.h"
#include "base/TextConversion.h"

namespace quibrel {

namespace {

constexpr uint32_t kLineLoad = 58;
constexpr uint32_t kLineMissingKey = 121;
constexpr uint32_t kLineMissingKeyMessage = 122;

constexpr size_t kBomBytes = 2;

bool IsLineEnd(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

std::u16string WithoutLineEnd(std::u16string line) {
  while (!line.empty() && IsLineEnd(line.back())) line.pop_back();
  return line;
}

// Hands out the lines of the decoded text, each up to and including its LF.
class LineReader {
 public:
  explicit LineReader(const std::u16string& text) : text_(text) {}
  bool Next(std::u16string& line) {
    if (pos_ >= text_.size()) return false;
    size_t lf = text_.find(u'\n', pos_);
    size_t end = lf == std::u16string::npos ? text_.size() : lf + 1;
    line.assign(text_, pos_, end - pos_);
    pos_ = end;
    return true;
  }

 private:
  const std::u16string& text_;
  size_t pos_ = 0;
};

}  // namespace

Localization::Localization(std::string folder) : folder_(std::move(folder)) {
  if (folder_.empty() || (folder_.back() != '/' && folder_.back() != '\\')) folder_ += '/';
}

void Localization::Load(const std::string& language) {
  entries_.clear();
  const std::string path = folder_ + language + ".loc";
  std::string bytes;
  // The language comes from the settings file; it names a file in this folder and nothing else.
  bool ok = !language.empty() && language.find('/') == std::string::npos &&
            language.find('\0') == std::string::npos &&
            ReadFileBytes(path, kMaxFileBytes, bytes) == ReadStatus::kOk;
  if (!ok) RaiseMessage(source::kLocalization, kLineLoad, "Can't load localization file " + path);
  Parse(bytes);
}

void Localization::Parse(const std::string& bytes) {
  std::u16string text;
  if (bytes.size() > kBomBytes) {
    text.reserve((bytes.size() - kBomBytes) / 2);
    // An odd last byte is half a unit and is dropped.
    for (size_t i = kBomBytes; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  LineReader reader(text);
  std::u16string line;
  for (;;) {
    bool got = reader.Next(line);
    while (got && IsLineEnd(line[0])) got = reader.Next(line);
    if (!got) break;
    std::u16string key = WithoutLineEnd(std::move(line));
    if (!reader.Next(line)) break;  // a key without its text line is dropped
    entries_.emplace_back(std::move(key), WithoutLineEnd(std::move(line)));
  }
}

std::u16string Localization::GetWide(const std::u16string& key) const {
  for (const auto& [k, text] : entries_)
    if (k == key) return text;
  LogError(source::kLocalization, ErrorLogPath(), kLineMissingKey, ToNarrow(key));
  RaiseMessage(source::kLocalization, kLineMissingKeyMessage, kMissingKeyMessage);
}

std::string Localization::GetNarrow(const std::u16string& key) const {
  return ToNarrow(GetWide(key));
}

}  // namespace quibrel
