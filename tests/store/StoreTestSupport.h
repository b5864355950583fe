#pragma once
// Byte helpers shared by the store tests: little-endian reads and writes into files, so each
// corruption case is a line of byte surgery on a real store folder.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace quibrel::testing {

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline int32_t I32At(const std::string& bytes, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + i))); };
  return static_cast<int32_t>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
}

inline uint16_t U16At(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(at)) |
                               static_cast<uint8_t>(bytes.at(at + 1)) << 8);
}

inline std::string Le32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                     static_cast<char>(u >> 24)};
}

// Overwrites bytes of an existing file at `at`.
inline void Patch(const std::string& path, size_t at, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void PatchI32(const std::string& path, size_t at, int32_t v) { Patch(path, at, Le32(v)); }

inline void Truncate(const std::string& path, uintmax_t size) {
  std::filesystem::resize_file(path, size);
}

}  // namespace quibrel::testing
