#pragma once
// UnitWindow: which units a tree's unit list shows: the units that match the search text, all of
// them in a list up to kWholeListLimit units, one page of kPageRows rows in a longer one, so the
// page the browser lays out stays small whatever the tree's size.
//
// The search is a plain substring of the name as it shows (stored escapes undone), without
// regard to case; no character in it has a special meaning. Stateless; no toolkit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "html/PageRows.h"

namespace quibrel::html {

inline constexpr size_t kWholeListLimit = 1000;
inline constexpr size_t kPageRows = 200;

struct UnitWindow {
  bool paged = false;         // false: every match on one page, no paging
  std::vector<size_t> rows;   // indexes into the units, in list order
  size_t selected = 0;        // index into the units of the checked row; see selected_id
  int32_t selected_id = -1;   // the checked unit's id; -1 only for a tree without units
  size_t page = 0;            // 0-based page among `pages`
  size_t pages = 1;
  size_t matches = 0;         // units matching the search (all of them without one)
};

// The window for `units`. The selection is `selected_id` when it is listed, else the first unit.
// Paged: `page` (clamped to the pages there are) or, without one, the page holding the selected
// unit (the first page when it does not match). A selection that is not on the page shown moves
// to the page's first row; with no match at all it stays where it was.
UnitWindow ShowUnits(const std::vector<UnitRow>& units, int32_t selected_id,
                     const std::u16string& find, std::optional<size_t> page = std::nullopt);

// Whether a unit of `stored_name` is listed under the search text `find` (an empty one lists all).
bool NameMatches(std::u16string_view stored_name, const std::u16string& find);

// `text` folded for a search without regard to case (ASCII and Latin-1 letters, Greek and
// Cyrillic basic letters).
std::u16string FoldCase(std::u16string_view text);

// A page number as a page address carries it: decimal digits only, 1 up to a few million.
// nullopt for anything else (empty, a sign, blanks, letters, too many digits).
std::optional<size_t> ParsePageNumber(const std::string& text);

}  // namespace quibrel::html
