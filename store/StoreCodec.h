#pragma once
// StoreCodec: what the bytes of a container folder mean (layouts in store/StoreFormat.h), in one
// place for the file system, its check, its repair and the tests. Each soundness rule lives
// here once: a reader that disagrees with another about what a sound chain is would let one
// program write into a store another calls damaged.
//
// Pure functions over bytes already read; nothing here touches a file. Every decoder takes the
// bytes it may look at and never reads past them, whatever a damaged length or offset claims.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/StoreFormat.h"

namespace quibrel::store_codec {

// --- little-endian integers ---

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
inline uint64_t GetU64(const uint8_t* p) { return GetU32(p) | static_cast<uint64_t>(GetU32(p + 4)) << 32; }
inline int32_t GetI32(std::string_view bytes, size_t at) {
  return GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }
inline void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, static_cast<uint32_t>(v));
  PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void PutI32(std::string& out, size_t at, int32_t v) { PutI32(reinterpret_cast<uint8_t*>(&out[at]), v); }
inline void AppendI32(std::string& out, int32_t v) {
  out.resize(out.size() + 4);
  PutI32(out, out.size() - 4, v);
}
inline void AppendU64(std::string& out, uint64_t v) {
  out.resize(out.size() + 8);
  PutU64(reinterpret_cast<uint8_t*>(&out[out.size() - 8]), v);
}

// --- geometry ---

struct Geometry {
  int32_t cluster_size = store_format::kKnowledgeClusterSize;
  int highest_type = store_format::kKnowledgeHighestType;

  int64_t Payload(int type) const { return static_cast<int64_t>(cluster_size) << type; }
  // Header and payload of a type-0 cluster: with one type, every cluster starts at a multiple.
  int64_t Stride() const { return store_format::kClusterHeaderSize + Payload(0); }
  bool operator==(const Geometry& o) const {
    return cluster_size == o.cluster_size && highest_type == o.highest_type;
  }
  bool operator!=(const Geometry& o) const { return !(*this == o); }
};

// Whether a store could have this geometry: the used field is 16 bits, so the largest
// cluster type must still fit in it.
bool GeometryPossible(int64_t cluster_size, int highest_type);
// The geometry file's bytes decoded; nullopt, with `why` set, when they are not 5 bytes or
// name an impossible geometry.
std::optional<Geometry> DecodeGeometry(std::string_view bytes, std::string* why = nullptr);
std::string EncodeGeometry(const Geometry& geometry);

// --- cluster headers and chains ---

using store_format::ClusterHeader;
ClusterHeader DecodeHeader(const uint8_t* in);
void EncodeHeader(const ClusterHeader& h, uint8_t out[store_format::kClusterHeaderSize]);

// Whether a cluster of `type` can start at `at` in a cluster file of `file_size` bytes: it
// lies wholly inside and, with one cluster type, on a cluster boundary.
bool ClusterInFile(const Geometry& g, int64_t at, int type, int64_t file_size);

// What is wrong with `h` as the cluster after `prev` in a chain of `type` (the first cluster
// has prev -1): it must keep the type, point back to `prev` and use no more than its payload.
enum class Link { kOk, kOtherType, kWrongPrev, kOverfull };
Link LinkProblem(const Geometry& g, const ClusterHeader& h, int64_t prev, int type);

// A whole chain, walked by WalkChain.
struct Chain {
  std::vector<int64_t> clusters;
  std::string bytes;       // the object's bytes, when asked for
  std::vector<std::string> problems;  // empty when the chain is sound
  int64_t bad_cluster = -1;           // where the first problem was found
  bool sound() const { return problems.empty(); }
};

// Walks the chain starting at `first` by the soundness rules: every cluster inside the file,
// one type, each pointing back to its predecessor, no loop, every cluster but the last full,
// and as many bytes as the first cluster's length. `header_at(at, &h)` reads a header (false
// when it cannot); `payload_at(at, n)` the n payload bytes of the cluster at `at` (nullptr when
// it cannot), asked only when `want_bytes`. `claimed(at)` may refuse a cluster another chain
// owns. Memory grows only with clusters the file holds.
template <typename HeaderAt, typename PayloadAt, typename Claim>
Chain WalkChain(const Geometry& g, int64_t file_size, int64_t first, bool want_bytes, HeaderAt&& header_at,
                PayloadAt&& payload_at, Claim&& claim);

// --- free stacks ---

// The entries of a free stack file, bottom first. nullopt, with `why` set, when it has no top
// or its top lies past its end.
std::optional<std::vector<int32_t>> DecodeFreeStack(std::string_view bytes, std::string* why = nullptr);
// Whether a stack whose file is `file_size` bytes may hold `top`: the last entry, 4-aligned,
// inside the file (0 = empty).
bool FreeTopValid(int64_t top, int64_t file_size);

// --- the intent record of an unfinished change ---

// The files whose lengths an intent record holds, relative to the knowledge folder, in order.
using store_format::kIntentFiles;
inline constexpr size_t kIntentCount = store_format::kIntentFileCount;
inline constexpr size_t kIntentSize = store_format::kIntentBaseSize;
// An added unit's record of earlier versions also names the tree it goes to (int32).
inline constexpr size_t kIntentAddSize = store_format::kIntentLegacyAddSize;

struct Intent {
  int64_t lengths[kIntentCount] = {};
  int32_t add_to_tree = 0;  // earlier versions' new unit; 0 for anything else
  // Bytes to put back before the files are cut (file: index into kIntentImageFiles).
  struct Image {
    int file = 0;
    int64_t offset = 0;
    std::string bytes;
  };
  std::vector<Image> images;
};
// The largest record that can be ours when the image files hold `store_bytes` together: an
// image never copies more than the files held, and its header is smaller than the bytes it
// names but for a constant few.
int64_t IntentLimit(int64_t store_bytes);
// Every layout ever written: lengths only, with an earlier version's new unit, with images, and
// an earlier version's lone rewrite (read as images of that store's cluster file). nullopt when
// the bytes are not an intent record of ours.
std::optional<Intent> DecodeIntent(std::string_view bytes);
// Lengths only, the earlier new-unit layout when add_to_tree is set (for tests), or with images.
std::string EncodeIntent(const Intent& intent);

// --- checksums ---

// CRC-32C (Castagnoli) of `bytes`, continuing from `crc` (0 to start). Records that travel
// between computers carry it, so that a torn or altered record is told from a sound one.
uint32_t Crc32c(std::string_view bytes, uint32_t crc = 0);

// ---------------------------------------------------------------------------------------------

template <typename HeaderAt, typename PayloadAt, typename Claim>
Chain WalkChain(const Geometry& g, int64_t file_size, int64_t first, bool want_bytes, HeaderAt&& header_at,
                PayloadAt&& payload_at, Claim&& claim) {
  Chain chain;
  // A problem that leaves the rest of the chain reachable is noted and the walk goes on, so
  // that the check names everything wrong with it; one that does not ends the walk.
  auto note = [&](int64_t at, std::string text) {
    if (chain.problems.empty()) chain.bad_cluster = at;
    chain.problems.push_back(std::move(text));
  };
  auto stop = [&](int64_t at, std::string text) {
    note(at, std::move(text));
    return std::move(chain);
  };
  ClusterHeader h{};
  if (!ClusterInFile(g, first, 0, file_size) || !header_at(first, &h))
    return stop(first, "first cluster " + std::to_string(first) + " is outside the cluster file");
  if (h.type > g.highest_type) return stop(first, "first cluster has type " + std::to_string(h.type));
  const int type = h.type;
  if (!ClusterInFile(g, first, type, file_size))
    return stop(first, "first cluster " + std::to_string(first) + " is outside the cluster file");
  if (h.prev != store_format::kNoCluster) note(first, "first cluster has a previous cluster " + std::to_string(h.prev));
  const int64_t length = h.length;
  if (length < 0 || length > file_size) return stop(first, "length " + std::to_string(length) + " is impossible");
  // A chain cannot hold more clusters than the file; one more step is a loop.
  const int64_t most = file_size / (store_format::kClusterHeaderSize + g.Payload(type)) + 1;
  int64_t held = 0;
  int64_t at = first, prev = store_format::kNoCluster;
  while (true) {
    if (static_cast<int64_t>(chain.clusters.size()) >= most)
      return stop(at, "chain loops back to cluster " + std::to_string(at));
    if (std::string why = claim(at); !why.empty()) {
      // A loop has no end; a cluster shared with another chain still leads on.
      if (why.rfind("chain loops", 0) == 0) return stop(at, std::move(why));
      note(at, std::move(why));
    }
    switch (LinkProblem(g, h, at == first ? store_format::kNoCluster : prev, type)) {
      case Link::kOk:
        break;
      case Link::kOtherType:
        return stop(at, "cluster " + std::to_string(at) + " has type " + std::to_string(h.type));
      case Link::kWrongPrev:
        if (at != first)
          note(at, "cluster " + std::to_string(at) + " points back to " + std::to_string(h.prev) + " instead of " +
                       std::to_string(prev));
        break;
      case Link::kOverfull:
        return stop(at, "cluster " + std::to_string(at) + " uses " + std::to_string(h.used) + " bytes");
    }
    if (h.used > g.Payload(type))
      return stop(at, "cluster " + std::to_string(at) + " uses " + std::to_string(h.used) + " bytes");
    if (h.next != store_format::kNoCluster && h.used != g.Payload(type))
      note(at, "cluster " + std::to_string(at) + " is not full but has a successor");
    chain.clusters.push_back(at);
    const int64_t take = std::min<int64_t>(h.used, length - held);
    if (take > 0) {
      if (want_bytes) {
        const uint8_t* p = payload_at(at, static_cast<size_t>(take));
        if (!p) return stop(at, "cluster " + std::to_string(at) + " is cut off by the end of the file");
        chain.bytes.append(reinterpret_cast<const char*>(p), static_cast<size_t>(take));
      }
      held += take;
    }
    if (h.next == store_format::kNoCluster) break;
    if (!ClusterInFile(g, h.next, type, file_size))
      return stop(at, "next cluster " + std::to_string(h.next) + " is outside the cluster file");
    prev = at;
    at = h.next;
    if (!header_at(at, &h)) return stop(at, "cluster " + std::to_string(at) + " cannot be read");
  }
  if (chain.problems.empty() && held != length)
    note(first, "length " + std::to_string(length) + " but its clusters hold " + std::to_string(held) + " bytes");
  return chain;
}

}  // namespace quibrel::store_codec
