#include "store/KnowledgeTreeFile.h"

#include "store/RecordStream.h"

namespace quibrel {

namespace {
// Smallest unit entry: two empty texts and remaining.
constexpr size_t kMinUnitEntry = 12;
}  // namespace

std::string KnowledgeTreeFile::Encode(const KnowledgeTree& tree,
                                      const std::vector<KnowledgeUnit>& units) {
  RecordWriter out;
  size_t size = 32 + 2 * (tree.name.size() + tree.description.size());
  for (const KnowledgeUnit& unit : units) size += 12 + 2 * (unit.name.size() + unit.description.size());
  out.bytes().reserve(size);
  EncodeTree(tree, static_cast<uint32_t>(units.size()), out);
  for (const KnowledgeUnit& unit : units) EncodeUnit(unit, out);
  return std::move(out.bytes());
}

void KnowledgeTreeFile::EncodeTree(const KnowledgeTree& tree, uint32_t unit_count, RecordWriter& out) {
  out.Wide(tree.name);
  out.Wide(tree.description);
  out.F64(tree.remaining_percent);
  out.I32(tree.default_count);
  out.I32(tree.repeat_percent);
  out.U32(unit_count);
}

void KnowledgeTreeFile::EncodeUnit(const KnowledgeUnit& unit, RecordWriter& out) {
  out.Wide(unit.name);
  out.Wide(unit.description);
  out.I32(unit.remaining);
}

namespace {

// The tree's part of a file; false with the reason when it is cut short.
bool ReadTreePart(RecordReader& in, KnowledgeTree* tree, uint32_t* count, std::string* problem) {
  if (!in.Wide(&tree->name)) return *problem = "the tree name runs past the end of the file", false;
  if (!in.Wide(&tree->description))
    return *problem = "the tree description runs past the end of the file", false;
  if (!in.F64(&tree->remaining_percent) || !in.I32(&tree->default_count) || !in.I32(&tree->repeat_percent))
    return *problem = "the file ends inside the tree settings", false;
  if (!in.U32(count)) return *problem = "the file ends before the unit count", false;
  return true;
}

bool ReadUnit(RecordReader& in, KnowledgeUnit& unit) {
  return in.Wide(&unit.name) && in.Wide(&unit.description) && in.I32(&unit.remaining);
}

}  // namespace

bool KnowledgeTreeFile::Scan(std::string_view bytes, KnowledgeTree* out, uint32_t* out_count,
                             const std::function<void(uint32_t, KnowledgeUnit&)>& each, std::string* problem) {
  RecordReader in(bytes);
  KnowledgeTree tree;
  uint32_t count;
  if (!ReadTreePart(in, &tree, &count, problem)) return false;
  if (count > in.remaining() / kMinUnitEntry)
    return *problem = "the file claims " + std::to_string(count) + " units but cannot hold them", false;
  KnowledgeUnit unit;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadUnit(in, unit))
      return *problem = "unit " + std::to_string(i + 1) + " of " + std::to_string(count) + " runs past the end of the file",
             false;
    if (unit.remaining < 0)
      return *problem = "unit " + std::to_string(i + 1) + " of " + std::to_string(count) +
                        " needs a negative number of answers",
             false;
    if (each) {
      unit.name = EscapeForPage(unit.name);
      unit.description = EscapeForPage(unit.description);
      each(i, unit);
    }
  }
  if (in.remaining() != 0)
    return *problem = std::to_string(in.remaining()) + " bytes follow the last unit", false;
  tree.name = EscapeForPage(tree.name);
  tree.description = EscapeForPage(tree.description);
  *out = std::move(tree);
  *out_count = count;
  return true;
}

bool KnowledgeTreeFile::Parse(std::string_view bytes, KnowledgeTreeFile* out, std::string* problem) {
  std::vector<KnowledgeUnit> units;
  KnowledgeTree tree;
  uint32_t count = 0;
  const bool ok = Scan(bytes, &tree, &count, [&](uint32_t, KnowledgeUnit& unit) { units.push_back(std::move(unit)); },
                       problem);
  if (!ok) return false;
  out->tree = std::move(tree);
  out->units = std::move(units);
  return true;
}

KnowledgeTreeFileUnits::KnowledgeTreeFileUnits(std::string_view bytes) : bytes_(bytes) {
  RecordReader in(bytes);
  KnowledgeTree tree;
  uint32_t count;
  std::string problem;
  ReadTreePart(in, &tree, &count, &problem);
  first_ = in.position();
  in_ = RecordReader(bytes_.substr(first_));
}

void KnowledgeTreeFileUnits::At(uint32_t i, KnowledgeUnit& unit) {
  if (i < next_) {
    in_ = RecordReader(bytes_.substr(first_));
    next_ = 0;
  }
  for (; next_ <= i; ++next_) ReadUnit(in_, unit);
  unit.name = KnowledgeTreeFile::EscapeForPage(unit.name);
  unit.description = KnowledgeTreeFile::EscapeForPage(unit.description);
}

bool KnowledgeTreeFile::PeekName(std::string_view bytes, std::u16string* name) {
  RecordReader in(bytes);
  if (!in.Wide(name)) return false;
  *name = EscapeForPage(*name);
  return true;
}

std::u16string KnowledgeTreeFile::EscapeForPage(const std::u16string& text) {
  if (text.find_first_of(u"\"<>") == std::u16string::npos) return text;
  std::u16string escaped;
  escaped.reserve(text.size() + 16);
  for (char16_t c : text) {
    switch (c) {
      case u'"': escaped += u"&quot;"; break;
      case u'<': escaped += u"&lt;"; break;
      case u'>': escaped += u"&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace quibrel
