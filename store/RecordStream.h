#pragma once
// The byte streams of records and knowledge-tree files: little-endian integers, IEEE doubles and
// length-counted UTF-16LE texts.
//
// RecordWriter appends to a byte string it owns. RecordReader reads from bytes the caller keeps
// alive; every read checks what is left first and returns false instead of reading past the end,
// and no length or count is trusted before the bytes it claims are known to be there, so a
// hostile stream can never cause an allocation larger than itself.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/VectorXP.h"

namespace quibrel {

class RecordWriter {
 public:
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U32(uint32_t v);
  // Low half first, then high: two U32s.
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void F64(double v);
  // uint32 byte count, then the bytes.
  void Narrow(const std::string& text);
  // uint32 length in code units, then UTF-16LE code units.
  void Wide(const std::u16string& text);
  // uint32 count, then the ids as int32.
  void Ids(const VectorXP<int32_t>& ids);

  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

class RecordReader {
 public:
  explicit RecordReader(std::string_view bytes) : bytes_(bytes) {}

  bool I32(int32_t* v);
  bool U32(uint32_t* v);
  bool U64(uint64_t* v) {
    uint32_t low = 0, high = 0;
    if (!U32(&low) || !U32(&high)) return false;
    *v = low | static_cast<uint64_t>(high) << 32;
    return true;
  }
  bool F64(double* v);
  bool Narrow(std::string* text);
  bool Wide(std::u16string* text);
  bool Ids(VectorXP<int32_t>* ids);

  size_t remaining() const { return bytes_.size() - at_; }
  size_t position() const { return at_; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace quibrel
