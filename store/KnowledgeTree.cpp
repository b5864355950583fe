#include "store/KnowledgeTree.h"

#include "base/LearnedShare.h"

namespace quibrel {

bool KnowledgeTree::Read(RecordReader& in) {
  remaining_total = 0;
  return in.Wide(&name) && in.Wide(&description) && in.F64(&remaining_percent) &&
         in.I32(&default_count) && in.I32(&repeat_percent) && in.Ids(&unit_ids);
}

void KnowledgeTree::Write(RecordWriter& out) const {
  out.Wide(name);
  out.Wide(description);
  out.F64(remaining_percent);
  out.I32(default_count);
  out.I32(repeat_percent);
  out.Ids(unit_ids);
}

void KnowledgeTree::Assign(const XObject& other) {
  *this = dynamic_cast<const KnowledgeTree&>(other);
}

std::unique_ptr<XObject> KnowledgeTree::Clone() const { return std::make_unique<KnowledgeTree>(*this); }

double KnowledgeTree::PercentFor(uint32_t remaining_total, int32_t default_count,
                                 uint32_t unit_count) {
  uint32_t product = static_cast<uint32_t>(default_count) * unit_count;
  if (product == 0) return remaining_total == 0 ? 0.0 : 100.0;
  return static_cast<double>(remaining_total) / static_cast<double>(product) * 100.0;
}

int32_t KnowledgeTree::LearnedPercent() const { return LearnedShare(remaining_percent); }

}  // namespace quibrel
