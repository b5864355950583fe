#pragma once
// VectorXP<T>: a checked array of plain values that holds exactly as many elements as it
// counts (no spare capacity), zero-fills new elements and reports every failure through the
// error log and an ErrorMessage. Used for id lists, the teaching lists and the chooser's tables.
//
// Storage is one malloc/realloc block, so a hostile count fails cleanly with
// "Memory allocation error" instead of aborting the process.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"

namespace quibrel {

template <typename T>
class VectorXP {
  static_assert(std::is_trivially_copyable_v<T>, "VectorXP holds plain values only");

 public:
  VectorXP() = default;
  VectorXP(std::initializer_list<T> values) {
    Resize(static_cast<uint32_t>(values.size()));
    uint32_t i = 0;
    for (const T& v : values) data_[i++] = v;
  }
  VectorXP(const VectorXP& other) { CopyFrom(other); }
  VectorXP(VectorXP&& other) noexcept
      : count_(std::exchange(other.count_, 0)), data_(std::exchange(other.data_, nullptr)) {}
  VectorXP& operator=(const VectorXP& other) {
    if (this != &other) {
      Resize(0);
      CopyFrom(other);
    }
    return *this;
  }
  VectorXP& operator=(VectorXP&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      count_ = std::exchange(other.count_, 0);
      data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
  }
  virtual ~VectorXP() { std::free(data_); }

  // n = 0 frees the block. New elements are zero bytes. On allocation failure the vector is
  // left empty and "Memory (re)allocation error" is logged and thrown.
  void Resize(uint32_t n) {
    if (n == 0) {
      std::free(data_);
      data_ = nullptr;
      count_ = 0;
      return;
    }
    if (data_ != nullptr) {
      void* grown = (static_cast<size_t>(n) > SIZE_MAX / sizeof(T))
                        ? nullptr
                        : std::realloc(data_, static_cast<size_t>(n) * sizeof(T));
      if (grown == nullptr) {
        std::free(data_);
        data_ = nullptr;
        count_ = 0;
        RaiseMessage(source::kVectorXP, 45, "Memory reallocation error");
      }
      data_ = static_cast<T*>(grown);
      if (n > count_) std::memset(static_cast<void*>(data_ + count_), 0, (n - count_) * sizeof(T));
      count_ = n;
      return;
    }
    data_ = static_cast<T*>(std::calloc(n, sizeof(T)));
    if (data_ == nullptr) {
      count_ = 0;
      RaiseMessage(source::kVectorXP, 65, "Memory allocation error");
    }
    count_ = n;
  }

  // The index is compared as unsigned, so -1 is out of bounds too.
  T& At(uint32_t i) {
    if (i >= count_) RaiseMessage(source::kVectorXP, 142, "Can't access element outside of boundaries");
    return data_[i];
  }
  const T& At(uint32_t i) const { return const_cast<VectorXP*>(this)->At(i); }

  // Removes n elements at p. p = -1 means 0; n = -1 or n past the end means "to the end".
  // An empty vector ignores the call whatever the position.
  void Remove(int32_t n, int32_t p) {
    if (count_ == 0) return;
    if (p == -1) p = 0;
    if (static_cast<uint32_t>(p) >= count_)
      RaiseMessage(source::kVectorXP, 332, "Can't access element outside of boundaries");
    uint32_t pos = static_cast<uint32_t>(p);
    uint32_t tail = count_ - pos;
    uint32_t k = (n == -1 || static_cast<uint32_t>(n) > tail) ? tail : static_cast<uint32_t>(n);
    std::memmove(static_cast<void*>(data_ + pos), data_ + pos + k, (tail - k) * sizeof(T));
    Resize(count_ - k);
  }

  // Inserts n copies of v before position p (p == Count() appends).
  void Insert(const T& v, int32_t p, uint32_t n) {
    if (n == 0) return;
    if (static_cast<uint32_t>(p) > count_)
      RaiseMessage(source::kVectorXP, 551, "Invalid position parameter");
    if (static_cast<uint64_t>(count_) + n > UINT32_MAX)
      RaiseMessage(source::kVectorXP, 45, "Memory reallocation error");
    T value = v;  // v may live inside this vector's block
    uint32_t pos = static_cast<uint32_t>(p);
    uint32_t old = count_;
    Resize(count_ + n);
    std::memmove(static_cast<void*>(data_ + pos + n), data_ + pos, (old - pos) * sizeof(T));
    for (uint32_t i = 0; i < n; ++i) data_[pos + i] = value;
  }

  void Append(const T& v) { Insert(v, static_cast<int32_t>(count_), 1); }

  uint32_t Count() const { return count_; }
  // The position of the first element equal to `v`, or -1.
  int32_t Find(const T& v) const {
    for (uint32_t i = 0; i < count_; ++i)
      if (data_[i] == v) return static_cast<int32_t>(i);
    return -1;
  }
  bool Empty() const { return count_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

  friend bool operator==(const VectorXP& a, const VectorXP& b) {
    return a.count_ == b.count_ && (a.count_ == 0 || std::memcmp(a.data_, b.data_, a.count_ * sizeof(T)) == 0);
  }

 private:
  void CopyFrom(const VectorXP& other) {
    if (other.count_ == 0) return;
    Resize(other.count_);
    std::memcpy(static_cast<void*>(data_), other.data_, other.count_ * sizeof(T));
  }

  uint32_t count_ = 0;
  T* data_ = nullptr;
};

}  // namespace quibrel
