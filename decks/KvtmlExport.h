#pragma once
// A tree as a vocabulary file (KVTML 2.0), the format vocabulary trainers save and open as their
// own: unlike a table, it keeps line breaks inside a text and needs no guard against formulas,
// so each unit opens there as one entry exactly as typed.
//
// Layout: language 0 "Question" asks, language 1 "Answer" answers; one entry per unit in the
// tree's order, all in one lesson named as the tree. The count still needed has no place in the
// format and is not written: an import gives the units the tree's default.

#include <string>
#include <vector>

#include "store/KnowledgeUnit.h"

namespace quibrel::decks {

// The file's bytes (UTF-8) for `units` (stored texts, written as typed: see html::Shown) of the
// tree named `tree_name` (stored form too). Characters XML cannot carry (control characters other
// than tab and line break) are left out; a stored CR LF is written as a line break.
std::string EncodeKvtml(const std::u16string& tree_name, const std::vector<KnowledgeUnit>& units);

// True when `path` ends in ".kvtml", in either case.
bool IsKvtmlPath(const std::string& path);

}  // namespace quibrel::decks
