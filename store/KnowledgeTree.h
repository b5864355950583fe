#pragma once
// KnowledgeTree: a named, described collection of units and the settings that govern how they
// are taught.
//
// Class part of the stream: name, description (uint32 length + UTF-16LE each), double
// remaining_percent, int32 default_count, int32 repeat_percent, uint32 count + int32 unit_ids.
// remaining_total lives in memory only; a tree read back has 0 there.

#include <string>

#include "base/VectorXP.h"
#include "store/XObject.h"

namespace quibrel {

class KnowledgeTree : public XObject {
 public:
  KnowledgeTree() = default;
  KnowledgeTree(const KnowledgeTree&) = default;
  KnowledgeTree& operator=(const KnowledgeTree&) = default;

  bool Read(RecordReader& in) override;
  void Write(RecordWriter& out) const override;
  void Assign(const XObject& other) override;
  std::unique_ptr<XObject> Clone() const override;

  // The percentage of repetitions still outstanding: total / (default_count * units) * 100,
  // numerator and product taken as unsigned 32-bit. A zero product (default_count 0 or no
  // units) gives 0 when nothing is outstanding and 100 otherwise, instead of a division by zero.
  static double PercentFor(uint32_t remaining_total, int32_t default_count, uint32_t unit_count);
  // The learned share every place shows (LearnedShare): within 0..100.
  int32_t LearnedPercent() const;

  int32_t remaining_total = 0;
  VectorXP<int32_t> unit_ids;
  std::u16string name;
  std::u16string description;
  double remaining_percent = 100.0;
  int32_t default_count = 3;
  int32_t repeat_percent = 15;
};

}  // namespace quibrel
