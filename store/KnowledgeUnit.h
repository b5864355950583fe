#pragma once
// KnowledgeUnit: one question (name) with its answer material (description) and the number of
// further correct answers it needs (remaining; 0 = finished).
//
// Class part of the stream: int32 tree_id, name (uint32 length + UTF-16LE), description
// (the same), int32 remaining. Texts are stored HTML-escaped ("&quot;", "&lt;", "&gt;"), as the
// pages save them.

#include <string>

#include "store/XObject.h"

namespace quibrel {

class KnowledgeUnit : public XObject {
 public:
  KnowledgeUnit() = default;
  KnowledgeUnit(const KnowledgeUnit&) = default;
  KnowledgeUnit& operator=(const KnowledgeUnit&) = default;
  KnowledgeUnit(KnowledgeUnit&&) = default;
  KnowledgeUnit& operator=(KnowledgeUnit&&) = default;

  bool Read(RecordReader& in) override;
  void Write(RecordWriter& out) const override;
  void Assign(const XObject& other) override;
  std::unique_ptr<XObject> Clone() const override;

  int32_t tree_id = 0;
  std::u16string name;
  std::u16string description;
  int32_t remaining = 0;
};

}  // namespace quibrel
