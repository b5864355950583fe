#pragma once
// What an import is about to do, as text for the preview box and `quibrel-store import
// --dry-run`: each tree with its number of units and first rows, then what is dropped.

#include <cstddef>
#include <string>

#include "decks/DeckImport.h"

namespace quibrel::decks {

// One block per tree:
//   Tree "Name": 120 units
//     question | answer | count      (the first `first_rows` units; line breaks shown as " / ",
//     ...                             long texts cut with "...")
//     ... and 117 more
// and a last line "Dropped: 2 media references, 1 empty note, 0 duplicates" (or "Dropped:
// nothing").
std::string DescribeImport(const DeckImport& deck, size_t first_rows);

}  // namespace quibrel::decks
