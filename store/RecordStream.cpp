#include "store/RecordStream.h"

#include <cstring>

#include "store/StoreCodec.h"

namespace quibrel {

void RecordWriter::U32(uint32_t v) {
  uint8_t raw[4];
  store_codec::PutU32(raw, v);
  bytes_.append(reinterpret_cast<const char*>(raw), 4);
}

void RecordWriter::F64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  U32(static_cast<uint32_t>(bits));
  U32(static_cast<uint32_t>(bits >> 32));
}

void RecordWriter::Narrow(const std::string& text) {
  U32(static_cast<uint32_t>(text.size()));
  bytes_ += text;
}

void RecordWriter::Wide(const std::u16string& text) {
  U32(static_cast<uint32_t>(text.size()));
  size_t at = bytes_.size();
  bytes_.resize(at + text.size() * 2);
  char* p = bytes_.data() + at;
  for (char16_t c : text) {
    *p++ = static_cast<char>(c & 0xFF);
    *p++ = static_cast<char>(c >> 8);
  }
}

void RecordWriter::Ids(const VectorXP<int32_t>& ids) {
  U32(ids.Count());
  for (int32_t id : ids) I32(id);
}

bool RecordReader::U32(uint32_t* v) {
  if (remaining() < 4) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data() + at_);
  *v = store_codec::GetU32(p);
  at_ += 4;
  return true;
}

bool RecordReader::I32(int32_t* v) {
  uint32_t u;
  if (!U32(&u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}

bool RecordReader::F64(double* v) {
  uint32_t lo, hi;
  if (remaining() < 8) return false;
  U32(&lo);
  U32(&hi);
  uint64_t bits = static_cast<uint64_t>(hi) << 32 | lo;
  std::memcpy(v, &bits, 8);
  return true;
}

bool RecordReader::Narrow(std::string* text) {
  uint32_t n;
  size_t start = at_;
  if (!U32(&n)) return false;
  if (n > remaining()) {
    at_ = start;
    return false;
  }
  text->assign(bytes_.data() + at_, n);
  at_ += n;
  return true;
}

bool RecordReader::Wide(std::u16string* text) {
  uint32_t n;
  size_t start = at_;
  if (!U32(&n)) return false;
  if (n > remaining() / 2) {
    at_ = start;
    return false;
  }
  text->resize(n);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data() + at_);
  for (uint32_t i = 0; i < n; ++i) (*text)[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
  at_ += static_cast<size_t>(n) * 2;
  return true;
}

bool RecordReader::Ids(VectorXP<int32_t>* ids) {
  uint32_t n;
  size_t start = at_;
  if (!U32(&n)) return false;
  if (n > remaining() / 4) {
    at_ = start;
    return false;
  }
  ids->Resize(n);
  for (uint32_t i = 0; i < n; ++i) I32(&ids->At(i));
  return true;
}

}  // namespace quibrel
