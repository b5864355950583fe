#pragma once
// The knowledge-tree file (".knw"): one tree with all its units, for moving trees between
// installations. No signature or version; little-endian; texts are uint32 length in code units
// followed by UTF-16LE code units, without terminator or byte-order mark.
//
//   tree:  name, description, double remaining_percent, int32 default_count,
//          int32 repeat_percent, uint32 unit count N, then N unit entries
//   unit:  name, description, int32 remaining
//
// Ids, times and tree ids are not in the file; units are in the tree's order.
//
// Parse validates the whole file before anything is stored: every length and count must fit in
// the bytes that follow, the file must end exactly after the last unit, and no unit may need a
// negative number of answers. Texts come back escaped as the pages store them, since a file may
// hold raw "<", ">" or double quotes that our own saves never write.

#include <string>
#include <string_view>
#include <vector>

#include "store/KnowledgeTree.h"
#include "store/KnowledgeUnit.h"
#include "store/RecordStream.h"

namespace quibrel {

struct KnowledgeTreeFile {
  // Tree fields as in the file: name, description, remaining_percent, default_count,
  // repeat_percent. id 0, unit_ids empty.
  KnowledgeTree tree;
  // Units in file order: name, description, remaining. id 0, tree_id 0.
  std::vector<KnowledgeUnit> units;

  // The file's bytes for `tree` and `units` (in that order).
  static std::string Encode(const KnowledgeTree& tree, const std::vector<KnowledgeUnit>& units);
  // The same bytes piece by piece, for a tree whose units are not all in memory at once: the
  // tree's part with its unit count, then each unit's entry in order.
  static void EncodeTree(const KnowledgeTree& tree, uint32_t unit_count, RecordWriter& out);
  static void EncodeUnit(const KnowledgeUnit& unit, RecordWriter& out);
  // false with a short English reason when `bytes` is not a complete, valid tree file.
  static bool Parse(std::string_view bytes, KnowledgeTreeFile* out, std::string* problem);
  // The tree name at the start of a tree file's bytes (as Parse would store it), without reading
  // the rest; false when the bytes do not begin with a whole name.
  static bool PeekName(std::string_view bytes, std::u16string* name);
  // Replaces '"', '<' and '>' by "&quot;", "&lt;" and "&gt;"; leaves '&' alone, so texts
  // that are already escaped pass unchanged.
  static std::u16string EscapeForPage(const std::u16string& text);
};

}  // namespace quibrel
