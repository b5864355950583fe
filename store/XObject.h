#pragma once
// XObject: the base of every record a container stores by id.
//
// A record's container entry is its base part (id, key, created, modified) followed by the
// class part each record class reads and writes itself; the container adds nothing. Records are
// changed by copy, change and Update through an XObjectList; nobody keeps a pointer to a
// record across operations.

#include <cstdint>
#include <memory>
#include <string>

#include "store/RecordStream.h"

namespace quibrel {

class XObject {
 public:
  // id 0 (not stored yet), empty key, created = modified = now.
  XObject();
  virtual ~XObject() = default;

  // Fills the class fields from the entry; false when the entry is too short for them.
  virtual bool Read(RecordReader& in) = 0;
  // Appends the class fields.
  virtual void Write(RecordWriter& out) const = 0;
  // Copies every field, the base ones included, from a record of the same class.
  virtual void Assign(const XObject& other) = 0;
  virtual XObject* Self() { return this; }
  // A new record of the same class that is an assigned copy of this one.
  virtual std::unique_ptr<XObject> Clone() const = 0;

  // The base part: int32 id, uint32 key length, key bytes, int32 created, int32 modified.
  void WriteBase(RecordWriter& out) const;
  bool ReadBase(RecordReader& in);

  // Seconds since 1970 as the records store them.
  static int32_t Now();

  int32_t id = 0;
  std::string key;
  int32_t created;
  int32_t modified;

 protected:
  XObject(const XObject&) = default;
  XObject& operator=(const XObject&) = default;
};

}  // namespace quibrel
