#include "help/BaseHtmlHelp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/PercentEncoding.h"
#include "base/SourceIds.h"
#include "base/TextMatching.h"
#include "base/UniqueFd.h"
#include "help/HTMLImgClass.h"

namespace quibrel::help {

namespace {

// Error-log lines of this module's records.
constexpr uint32_t kLineNotFound = 52;
constexpr uint32_t kLineTooLarge = 58;
constexpr uint32_t kLineSyntax = 131;
constexpr uint32_t kLineIndex = 168;

// Help files are tens of kilobytes; anything past this is not a help file, and reading it whole
// would only exhaust memory.
constexpr size_t kMaxHelpFileBytes = 64u << 20;

constexpr std::string_view kOpenPrefix = "<!--%INDEX";
constexpr std::string_view kClosePrefix = "<!--%/INDEX";
constexpr std::string_view kMarkerEnd = "%-->";

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens only regular files: a FIFO or a device named like a help file would block or never end.
File OpenRegularFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return nullptr;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  File file(::fdopen(fd.get(), "rb"));
  if (file) fd.Release();  // the FILE closes it now
  return file;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Decimal digits to a 32-bit value, saturating instead of wrapping.
int32_t SaturatedNumber(std::string_view digits) {
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

// The topic number written right after a marker prefix at `at`, when it is written the way the
// marker of that number is (no leading zeros) and followed by `terminator`. -1 otherwise.
int64_t MarkerNumber(std::string_view upper, size_t at, std::string_view terminator) {
  size_t end = at;
  while (end < upper.size() && IsDigit(upper[end]) && end - at <= 10) ++end;
  const std::string_view digits = upper.substr(at, end - at);
  if (digits.empty() || digits.size() > 10) return -1;
  if (digits.size() > 1 && digits[0] == '0') return -1;
  if (upper.substr(end, terminator.size()) != terminator) return -1;
  int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  if (value > std::numeric_limits<int32_t>::max()) return -1;
  return value;
}

std::string FileUrl(const std::string& folder) {
  std::error_code ec;
  std::string path = std::filesystem::absolute(folder.empty() ? "." : folder, ec).string();
  if (ec) path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  return FileUri(path);
}

}  // namespace

BaseHtmlHelp::BaseHtmlHelp(const std::string& file_name, const std::string& folder)
    : folder_(folder), file_name_(file_name), temp_page_path_(folder + kTempPageName) {
  ReadFile(file_name);
  upper_ = UpperCyrillic(content_);
  FindTitle();
  FindTopics();
}

void BaseHtmlHelp::ReadFile(const std::string& file_name) {
  const std::string path = folder_ + file_name;
  File file = OpenRegularFile(path);
  if (!file) {
    // Only a language suffix in the file name is replaced: a "_" in the folder part says nothing
    // about languages, and a fallback outside the help folder would depend on the current folder.
    const size_t underscore = file_name.rfind('_');
    if (underscore != std::string::npos) {
      const std::string fallback = folder_ + file_name.substr(0, underscore + 1) + "English.htm";
      file = OpenRegularFile(fallback);
    }
  }
  if (!file) RaiseMessage(source::kBaseHtmlHelp, kLineNotFound, "File " + path + " was not found");

  // The content ends at the first zero byte; reading stops there.
  char buffer[64 * 1024];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    const std::string_view chunk(buffer, got);
    const size_t zero = chunk.find('\0');
    content_.append(chunk.substr(0, zero));
    if (content_.size() > kMaxHelpFileBytes) {
      content_.clear();
      RaiseMessage(source::kBaseHtmlHelp, kLineTooLarge, "File " + path + " is too large for a help file");
    }
    if (zero != std::string_view::npos) break;
  }
}

void BaseHtmlHelp::FindTitle() {
  const size_t open = upper_.find("<TITLE>");
  if (open == std::string::npos) return;
  const size_t start = open + 7;
  const size_t close = upper_.find("</TITLE>", start);
  if (close == std::string::npos) return;
  title_ = content_.substr(start, close - start);
}

void BaseHtmlHelp::FindTopics() {
  const std::string_view upper(upper_);

  // One pass over each marker kind instead of a search from the start per topic, so a file with
  // thousands of markers is still read in linear time.
  std::unordered_map<int64_t, size_t> openings;
  for (size_t at = upper.find(kOpenPrefix); at != std::string_view::npos;
       at = upper.find(kOpenPrefix, at + 1)) {
    const int64_t n = MarkerNumber(upper, at + kOpenPrefix.size(), "&");
    if (n >= 0) openings.try_emplace(n, at);
  }
  std::unordered_map<int64_t, std::vector<size_t>> closings;
  for (size_t at = upper.find(kClosePrefix); at != std::string_view::npos;
       at = upper.find(kClosePrefix, at + 1)) {
    const int64_t n = MarkerNumber(upper, at + kClosePrefix.size(), kMarkerEnd);
    if (n >= 0) closings[n].push_back(at);
  }

  for (int64_t n = 0; n <= std::numeric_limits<int32_t>::max(); ++n) {
    const auto opening = openings.find(n);
    if (opening == openings.end()) break;
    const size_t open = opening->second;
    const size_t prefix_end = open + kOpenPrefix.size() + std::to_string(n).size() + 1;

    size_t close = std::string_view::npos;
    if (const auto found = closings.find(n); found != closings.end()) {
      for (size_t at : found->second) {
        if (at >= open) {
          close = at;
          break;
        }
      }
    }
    const size_t comma = upper.find(',', open);
    const size_t end = comma == std::string_view::npos ? comma : upper.find(kMarkerEnd, comma);
    const bool valid = close != std::string_view::npos && end != std::string_view::npos &&
                       comma >= prefix_end && AllDigits(upper.substr(prefix_end, comma - prefix_end)) &&
                       AllDigits(upper.substr(comma + 1, end - comma - 1));
    if (!valid) {
      const std::string number = std::to_string(n);
      LogError(source::kBaseHtmlHelp, ErrorLogPath(), kLineSyntax,
               "Help syntax error occurred: invalid tag - " + number);
      throw ErrorMessage("Help syntax error occured: invalid tag - " + number);
    }
    IndexHelp topic;
    topic.text = std::string_view(content_).substr(open, close - open);
    topic.first_number = SaturatedNumber(upper.substr(prefix_end, comma - prefix_end));
    topic.second_number = SaturatedNumber(upper.substr(comma + 1, end - comma - 1));
    entries_.push_back(topic);
  }
  entries_.push_back(IndexHelp{kNoTopicText, 0, 0});
}

const IndexHelp& BaseHtmlHelp::ShowIndex(int32_t topic) {
  size_t index = entries_.size() - 1;
  if (topic != -1) {
    if (static_cast<uint32_t>(topic) >= entries_.size()) {
      RaiseMessage(source::kBaseHtmlHelp, kLineIndex,
                   "Index " + std::to_string(static_cast<uint32_t>(topic)) + " was not found");
    }
    index = static_cast<size_t>(static_cast<uint32_t>(topic));
  }
  const IndexHelp& entry = entries_[index];
  const std::string page = BuildPage(entry);
  if (File file{std::fopen(temp_page_path_.c_str(), "wb")}) {
    std::fwrite(page.data(), 1, page.size(), file.get());
  }
  return entry;
}

std::string BaseHtmlHelp::BuildPage(const IndexHelp& entry) const {
  const std::string base = base_href_.empty() ? std::string() : "<base href=\"" + base_href_ + "\">";
  const HTMLImgClass body(content_);
  if (!body.HasBody()) {
    // Nothing to put the topic into: the topic alone still reads well.
    return base + std::string(entry.text);
  }
  const auto start = static_cast<size_t>(body.BodyContentStart());
  const auto end = static_cast<size_t>(body.BodyContentEnd());

  std::string page;
  page.reserve(content_.size() + entry.text.size() + base.size());
  size_t head_end = std::string::npos;
  if (!base.empty()) {
    // The base address belongs in the head, before any style sheet that needs it.
    const size_t head = upper_.find("<HEAD");
    if (head != std::string::npos && head < start && head + 5 < upper_.size() &&
        (upper_[head + 5] == '>' || upper_[head + 5] == ' ' || upper_[head + 5] == '\t' ||
         upper_[head + 5] == '\r' || upper_[head + 5] == '\n')) {
      const size_t gt = upper_.find('>', head);
      if (gt != std::string::npos && gt < start) head_end = gt + 1;
    }
  }
  if (head_end != std::string::npos) {
    page.append(content_, 0, head_end);
    page += base;
    page.append(content_, head_end, start - head_end);
  } else {
    page.append(content_, 0, start);
    page += base;
  }
  page += entry.text;
  page.append(content_, end, std::string::npos);
  return page;
}

void BaseHtmlHelp::RedirectTempPage(const std::string& folder) {
  std::string target = folder;
  if (!target.empty() && target.back() != '/') target += '/';
  temp_page_path_ = target + kTempPageName;
  base_href_ = FileUrl(folder_);
}

}  // namespace quibrel::help
