/*
 * Stamps each new record with the current time as both created and modified. Writes and reads the
 * shared base part in one fixed order: id, key, created, modified.
 */
#include "store/XObject.h"

#include <ctime>

namespace quibrel {

XObject::XObject() : created(Now()), modified(created) {}

int32_t XObject::Now() { return static_cast<int32_t>(std::time(nullptr)); }

void XObject::WriteBase(RecordWriter& out) const {
  out.I32(id);
  out.Narrow(key);
  out.I32(created);
  out.I32(modified);
}

bool XObject::ReadBase(RecordReader& in) {
  // The && chain stops at the first field that cannot be read. Fields after it keep the values
  // they had.
  return in.I32(&id) && in.Narrow(&key) && in.I32(&created) && in.I32(&modified);
}

}  // namespace quibrel
