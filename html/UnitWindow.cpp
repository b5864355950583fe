#include "html/UnitWindow.h"

#include <algorithm>

#include "html/PageText.h"

namespace quibrel::html {

std::u16string FoldCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
      c = static_cast<char16_t>(c + 32);
    } else if (c >= 0x400 && c <= 0x40F) {
      c = static_cast<char16_t>(c + 80);
    }
  }
  return out;
}

namespace {

// `needle` already folded, so a search over a whole list folds its text once.
bool FoldedNameHas(std::u16string_view stored_name, const std::u16string& needle) {
  const std::u16string name = FoldCase(Shown(stored_name));
  return std::search(name.begin(), name.end(), needle.begin(), needle.end()) != name.end();
}

}  // namespace

bool NameMatches(std::u16string_view stored_name, const std::u16string& find) {
  return find.empty() || FoldedNameHas(stored_name, FoldCase(find));
}

std::optional<size_t> ParsePageNumber(const std::string& text) {
  if (text.empty() || text.size() > 7) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

UnitWindow ShowUnits(const std::vector<UnitRow>& units, int32_t selected_id,
                     const std::u16string& find, std::optional<size_t> page) {
  UnitWindow window;
  for (size_t i = 0; i < units.size(); ++i)
    if (units[i].id == selected_id) window.selected = i;
  window.selected_id = units.empty() ? -1 : units[window.selected].id;
  window.paged = units.size() > kWholeListLimit;
  std::vector<size_t> matching;
  if (find.empty()) {
    matching.resize(units.size());
    for (size_t i = 0; i < units.size(); ++i) matching[i] = i;
  } else {
    const std::u16string needle = FoldCase(find);
    for (size_t i = 0; i < units.size(); ++i)
      if (FoldedNameHas(units[i].name, needle)) matching.push_back(i);
  }
  window.matches = matching.size();
  if (!window.paged) {
    // A short list shows every match on its one page.
    window.rows = std::move(matching);
  } else {
    window.pages = std::max<size_t>(1, (matching.size() + kPageRows - 1) / kPageRows);
    if (page) {
      window.page = std::min(*page, window.pages - 1);
    } else {
      const auto at = std::find(matching.begin(), matching.end(), window.selected);
      window.page = at == matching.end() ? 0 : static_cast<size_t>(at - matching.begin()) / kPageRows;
    }
    const size_t first = window.page * kPageRows;
    const size_t last = std::min(matching.size(), first + kPageRows);
    window.rows.assign(matching.begin() + static_cast<std::ptrdiff_t>(std::min(first, last)),
                       matching.begin() + static_cast<std::ptrdiff_t>(last));
  }
  if (!window.rows.empty() &&
      std::find(window.rows.begin(), window.rows.end(), window.selected) == window.rows.end()) {
    window.selected = window.rows.front();
    window.selected_id = units[window.selected].id;
  }
  return window;
}

}  // namespace quibrel::html
