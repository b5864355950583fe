/*
 * Keeps an in-memory copy of each stored record in step with the XContainer. Add, Remove, Update
 * and Restore change the container first. Unless the container's no_cache is set, they then change
 * the cached copy, which IndexOf finds by a linear search on id. Merge takes over a freshly loaded
 * list while keeping the surviving objects themselves in place.
 */
#include "store/XObjectList.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"

namespace quibrel {

namespace {
enum : uint32_t { kLineIndexOfZero = 153, kLineIndexOfMissing = 162, kLineRemoveZero = 216, kLineAt = 170 };
}

void XObjectList::Sort(const std::function<bool(const XObject&, const XObject&)>& less) {
  // A stable sort gives the same ascending order as the pairwise exchange and costs n log n.
  std::stable_sort(records_.begin(), records_.end(),
                   [&](const std::unique_ptr<XObject>& a, const std::unique_ptr<XObject>& b) {
                     return less(*a, *b);
                   });
}

VectorXP<int32_t> XObjectList::Ids() const {
  VectorXP<int32_t> ids;
  // The vector is sized first, so each slot can be written by index in the records' order.
  ids.Resize(Count());
  for (uint32_t i = 0; i < Count(); ++i) ids.At(i) = records_[i]->id;
  return ids;
}

int32_t XObjectList::Add(XObject& record) {
  int32_t id = container_.Create(record);
  // With no_cache set, the list gains no copy, so Count and At do not see the new record.
  if (!container_.no_cache) records_.push_back(Clone(record));
  return id;
}

void XObjectList::Remove(int32_t id) {
  if (id == 0) RaiseMessage(source::kXContainer, kLineRemoveZero, "Can't retrive ZERO-id object");
  container_.Delete(id);
  if (!container_.no_cache) records_.erase(records_.begin() + IndexOf(id));
}

uint32_t XObjectList::IndexOf(int32_t id) const {
  if (id == 0) RaiseMessage(source::kXContainer, kLineIndexOfZero, "Can't retrive ZERO-id object");
  for (size_t i = 0; i < records_.size(); ++i)
    if (records_[i]->id == id) return static_cast<uint32_t>(i);
  RaiseMessage(source::kXContainer, kLineIndexOfMissing, "Can't retrive the needed object");
}

void XObjectList::Update(XObject& record) {
  container_.Update(record);
  if (!container_.no_cache) records_[IndexOf(record.id)]->Assign(record);
}

void XObjectList::Restore(const XObject& record) {
  container_.Restore(record);
  if (!container_.no_cache) records_[IndexOf(record.id)]->Assign(record);
}

void XObjectList::UpdateInMemory(const XObject& record) { records_[IndexOf(record.id)]->Assign(record); }

void XObjectList::Merge(XObjectList& fresh) {
  std::unordered_map<int32_t, XObject*> incoming;
  for (auto& r : fresh.records_) incoming.emplace(r->id, r.get());
  std::unordered_set<int32_t> kept;
  std::vector<std::unique_ptr<XObject>> merged;
  merged.reserve(fresh.records_.size());
  for (auto& r : records_) {
    auto it = incoming.find(r->id);
    // Ids absent from fresh are dropped. A cached record whose id was already kept is skipped, so
    // each id appears once.
    if (it == incoming.end() || !kept.insert(r->id).second) continue;
    r->Assign(*it->second);
    merged.push_back(std::move(r));
  }
  // Fresh records whose id was kept stay behind and are cleared below. For example, cached ids 3,
  // 5, 7 and fresh ids 7, 9, 3 give 3 and 7 (old objects, fresh content) followed by 9.
  for (auto& r : fresh.records_)
    if (!kept.count(r->id)) merged.push_back(std::move(r));
  records_ = std::move(merged);
  fresh.records_.clear();
}

XObject& XObjectList::At(uint32_t index) {
  if (index >= records_.size())
    RaiseMessage(source::kXContainer, kLineAt, "Can't access element outside of boundaries");
  return *records_[index];
}

const XObject& XObjectList::At(uint32_t index) const {
  // The cast lets the const overload share the non-const bounds check while still returning a
  // const reference.
  return const_cast<XObjectList*>(this)->At(index);
}

}  // namespace quibrel
