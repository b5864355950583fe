#pragma once
// XObjectList: an ordered in-memory list of records of one class, bound to one XContainer.
//
// The list owns its records. Add, Remove and Update change the container first and then the
// list, so the copies here are what the last Add or Update stored (apart from fields a record
// keeps in memory only). Callers change a record by copying it, changing the copy and calling
// Update; references returned by At() are valid only until the list next changes.
//
// RecordList<T> is the typed list of one record class (TreeList, UnitList).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/VectorXP.h"
#include "store/XContainer.h"
#include "store/XObject.h"

namespace quibrel {

class KnowledgeTree;
class KnowledgeUnit;

class XObjectList {
 public:
  explicit XObjectList(XContainer& container) : container_(container) {}
  virtual ~XObjectList() = default;
  XObjectList(const XObjectList&) = delete;
  XObjectList& operator=(const XObjectList&) = delete;

  // A new record of the list's class that is an assigned copy of `record`.
  virtual std::unique_ptr<XObject> Clone(const XObject& record) const { return record.Clone(); }
  // Ascending by `less`; equal records may change order. Only the in-memory order changes.
  virtual void Sort(const std::function<bool(const XObject&, const XObject&)>& less);
  virtual void Clear() { records_.clear(); }
  virtual VectorXP<int32_t> Ids() const;

  // Stores the record (it gets its id) and appends a copy. Returns the id.
  int32_t Add(XObject& record);
  // Deletes the stored record and drops it from the list.
  void Remove(int32_t id);
  // Index of the first record with that id. "Can't retrive ZERO-id object" for 0, "Can't
  // retrive the needed object" when absent (both logged).
  uint32_t IndexOf(int32_t id) const;
  // Rewrites the stored record and the list's copy of it.
  void Update(XObject& record);
  // Rewrites the stored record exactly as given (modified time included) and the list's copy.
  void Restore(const XObject& record);
  // Changes only the list's copy (a store that cannot be written).
  void UpdateInMemory(const XObject& record);
  // Makes the list hold what `fresh` holds, keeping the records of ids in both where they are
  // (references to them stay valid, now with fresh's content): ids only here go, ids only in
  // fresh are moved over at the end. `fresh` is left empty.
  void Merge(XObjectList& fresh);

  uint32_t Count() const { return static_cast<uint32_t>(records_.size()); }
  bool Empty() const { return records_.empty(); }
  XObject& At(uint32_t index);
  const XObject& At(uint32_t index) const;
  XContainer& container() { return container_; }

  // For the container's loads: appends a record the list now owns.
  void Append(std::unique_ptr<XObject> record) { records_.push_back(std::move(record)); }

 private:
  XContainer& container_;
  std::vector<std::unique_ptr<XObject>> records_;
};

template <typename T>
class RecordList : public XObjectList {
 public:
  using XObjectList::XObjectList;
  T& operator[](uint32_t index) { return static_cast<T&>(At(index)); }
  const T& operator[](uint32_t index) const { return static_cast<const T&>(At(index)); }
  // The record with that id (IndexOf's failures).
  T& ById(int32_t id) { return (*this)[IndexOf(id)]; }
};

using TreeList = RecordList<KnowledgeTree>;
using UnitList = RecordList<KnowledgeUnit>;

}  // namespace quibrel
