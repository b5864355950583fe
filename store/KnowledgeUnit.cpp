#include "store/KnowledgeUnit.h"

namespace quibrel {

bool KnowledgeUnit::Read(RecordReader& in) {
  return in.I32(&tree_id) && in.Wide(&name) && in.Wide(&description) && in.I32(&remaining);
}

void KnowledgeUnit::Write(RecordWriter& out) const {
  out.I32(tree_id);
  out.Wide(name);
  out.Wide(description);
  out.I32(remaining);
}

void KnowledgeUnit::Assign(const XObject& other) {
  *this = dynamic_cast<const KnowledgeUnit&>(other);
}

std::unique_ptr<XObject> KnowledgeUnit::Clone() const { return std::make_unique<KnowledgeUnit>(*this); }

}  // namespace quibrel
