#include "base/ParseIdList.h"

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "base/TextMatching.h"

namespace quibrel {

namespace {

constexpr uint32_t kLineKeyword = 31;
constexpr uint32_t kLineSeparator = 36;
constexpr uint32_t kLineEmptyId = 61;
constexpr uint32_t kLineBadId = 67;

// A piece already known to be all digits; false when it does not fit an int32.
bool ToId(const std::u16string& digits, int32_t& id) {
  int64_t value = 0;
  for (char16_t d : digits) {
    value = value * 10 + (d - u'0');
    if (value > INT32_MAX) return false;
  }
  id = static_cast<int32_t>(value);
  return true;
}

}  // namespace

VectorXP<int32_t> ParseIdList(std::u16string& address, const std::u16string& keyword,
                              const char16_t* separator) {
  if (keyword.empty()) RaiseMessage(source::kTechnical, kLineKeyword, "Error defiitor");
  // An empty separator would split nowhere and everywhere; it is as unusable as a missing one.
  if (separator == nullptr || *separator == u'\0')
    RaiseMessage(source::kTechnical, kLineSeparator, "Error separator");
  VectorXP<int32_t> ids;
  if (address.empty()) return ids;
  int32_t at = FindLast(address, keyword, -1);
  if (at < 0) return ids;

  const std::u16string sep(separator);
  size_t begin = static_cast<size_t>(at) + keyword.size();
  for (;;) {
    size_t end = address.find(sep, begin);
    size_t stop = end == std::u16string::npos ? address.size() : end;
    std::u16string piece = address.substr(begin, stop - begin);
    if (piece.empty()) RaiseMessage(source::kTechnical, kLineEmptyId, "Error ID");
    int32_t id = 0;
    if (!IsDigits(piece) || !ToId(piece, id))
      RaiseMessage(source::kTechnical, kLineBadId, "Error ID");
    ids.Append(id);
    if (end == std::u16string::npos) break;
    begin = end + sep.size();
  }
  address = u"\\" + keyword;
  return ids;
}

}  // namespace quibrel
