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

#include <cstddef>
#include <functional>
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
  // Parse without keeping the units: `tree` gets the tree's fields and `count` its unit count,
  // and each unit, escaped as Parse returns it, goes to `each` (when given) as it is read, so
  // that a big file is never held as units all at once.
  static bool Scan(std::string_view bytes, KnowledgeTree* tree, uint32_t* count,
                   const std::function<void(uint32_t, KnowledgeUnit&)>& each, std::string* problem);
  // The tree name at the start of a tree file's bytes (as Parse would store it), without reading
  // the rest; false when the bytes do not begin with a whole name.
  static bool PeekName(std::string_view bytes, std::u16string* name);
  // Replaces '"', '<' and '>' by "&quot;", "&lt;" and "&gt;"; leaves '&' alone, so texts
  // that are already escaped pass unchanged.
  static std::u16string EscapeForPage(const std::u16string& text);
};

// The units of a file that Scan accepted, read again one at a time: an import passes over them
// more than once and in order, without a copy of them all. `bytes` must outlive the reader.
class KnowledgeTreeFileUnits {
 public:
  explicit KnowledgeTreeFileUnits(std::string_view bytes);
  // Unit i, escaped as Parse returns it. The next unit in order costs one unit's reading; any
  // other starts over from the first.
  void At(uint32_t i, KnowledgeUnit& unit);

 private:
  std::string_view bytes_;
  size_t first_ = 0;  // where the first unit starts
  RecordReader in_{std::string_view()};
  uint32_t next_ = 0;
};

}  // namespace quibrel
