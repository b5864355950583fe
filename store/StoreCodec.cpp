/*
 * Turns the raw bytes of a container folder into values and back: the five-byte geometry file,
 * cluster headers, free stacks and intent records, plus a CRC-32C. A decoded Geometry feeds
 * ClusterInFile and LinkProblem, which together decide whether a cluster may sit at an offset and
 * follow another one in a chain. DecodeIntent accepts every record layout and refuses any record
 * that does not add up exactly, while EncodeIntent writes the lengths-only, legacy add or image
 * layout. Every function works only on bytes already in memory.
 */
#include "store/StoreCodec.h"

#include <array>
#include <cstring>

namespace quibrel::store_codec {

namespace fmt = store_format;

bool GeometryPossible(int64_t cluster_size, int highest_type) {
  // The size is checked positive before the shift, and the type is capped at 15 so that the shift
  // stays bounded; for example, size 512 with highest type 3 asks for 4096 payload bytes.
  return cluster_size > 0 && highest_type >= 0 && highest_type <= 15 &&
         (cluster_size << highest_type) <= fmt::kMaxClusterPayload;
}

std::optional<Geometry> DecodeGeometry(std::string_view bytes, std::string* why) {
  auto no = [&](std::string text) -> std::optional<Geometry> {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  // The exact-size check comes first, so the reads at offsets 0 to 4 below never run past the
  // input.
  if (bytes.size() != static_cast<size_t>(fmt::kGeometrySize))
    return no("geometry file is " + std::to_string(bytes.size()) + " bytes, not 5");
  Geometry g;
  g.cluster_size = GetI32(bytes, 0);
  g.highest_type = static_cast<uint8_t>(bytes[4]);
  if (!GeometryPossible(g.cluster_size, g.highest_type))
    return no("geometry is impossible: cluster size " + std::to_string(g.cluster_size) + ", highest type " +
              std::to_string(g.highest_type));
  return g;
}

std::string EncodeGeometry(const Geometry& g) {
  std::string out(fmt::kGeometrySize, '\0');
  PutI32(out, 0, g.cluster_size);
  out[4] = static_cast<char>(g.highest_type);
  return out;
}

ClusterHeader DecodeHeader(const uint8_t* in) {
  ClusterHeader h;
  h.used = GetU16(in + fmt::kHeaderUsed);
  h.type = in[fmt::kHeaderType];
  h.prev = GetI32(in + fmt::kHeaderPrev);
  h.next = GetI32(in + fmt::kHeaderNext);
  h.length = GetI32(in + fmt::kHeaderLength);
  return h;
}

void EncodeHeader(const ClusterHeader& h, uint8_t out[fmt::kClusterHeaderSize]) {
  PutU16(out + fmt::kHeaderUsed, h.used);
  out[fmt::kHeaderType] = h.type;
  out[fmt::kHeaderReserved] = 0;
  PutI32(out + fmt::kHeaderPrev, h.prev);
  PutI32(out + fmt::kHeaderNext, h.next);
  PutI32(out + fmt::kHeaderLength, h.length);
}

bool ClusterInFile(const Geometry& g, int64_t at, int type, int64_t file_size) {
  if (at < 0 || type < 0 || type > g.highest_type) return false;
  // With several types, clusters of different sizes share the file, so only the single-type case
  // can demand that an offset be a multiple of the stride.
  if (at + fmt::kClusterHeaderSize + g.Payload(type) > file_size) return false;
  return g.highest_type != 0 || at % g.Stride() == 0;
}

Link LinkProblem(const Geometry& g, const ClusterHeader& h, int64_t prev, int type) {
  // Type is tested before prev, so a cluster that is both of another type and misplaced reports
  // kOtherType.
  if (h.type != type) return Link::kOtherType;
  if (h.prev != prev) return Link::kWrongPrev;
  if (h.used > g.Payload(type)) return Link::kOverfull;
  return Link::kOk;
}

std::optional<std::vector<int32_t>> DecodeFreeStack(std::string_view bytes, std::string* why) {
  if (bytes.size() < 4) {
    if (why) *why = "has no top";
    return std::nullopt;
  }
  const int32_t top = GetI32(bytes, 0);
  // The top is the offset of the last entry, and 0 means the stack is empty; for example, a
  // 12-byte file with top 8 holds the entries at 4 and 8.
  if (!FreeTopValid(top, static_cast<int64_t>(bytes.size()))) {
    if (why) *why = "has its top " + std::to_string(top) + " past its file (" + std::to_string(bytes.size()) + " bytes)";
    return std::nullopt;
  }
  std::vector<int32_t> entries;
  for (int32_t at = 4; at <= top; at += 4) entries.push_back(GetI32(bytes, static_cast<size_t>(at)));
  return entries;
}

bool FreeTopValid(int64_t top, int64_t file_size) {
  return top >= 0 && top % 4 == 0 && top + 4 <= file_size;
}

int64_t IntentLimit(int64_t store_bytes) { return fmt::kIntentImagesAt + 2 * store_bytes + 4096; }

std::optional<Intent> DecodeIntent(std::string_view bytes) {
  if (bytes.size() < kIntentSize) return std::nullopt;
  // The rewrite layout is told apart by its magic alone, before any size rules are applied.
  const bool rewrite = bytes.compare(0, 4, fmt::kRewriteMagic) == 0;
  if (!rewrite && bytes.compare(0, 4, fmt::kIntentMagic) != 0) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  Intent intent;
  for (size_t i = 0; i < kIntentCount; ++i) intent.lengths[i] = static_cast<int64_t>(GetU64(p + 4 + 8 * i));
  if (rewrite) {
    if (bytes.size() < kIntentSize + 4) return std::nullopt;
    const int store = GetI32(p + kIntentSize) == 1 ? 1 : 0;
    // Undone as far as its clusters add up, as the versions that wrote it did.
    for (size_t at = kIntentSize + 4; at + 12 <= bytes.size();) {
      const auto offset = static_cast<int64_t>(GetU64(p + at));
      const size_t n = GetU32(p + at + 8);
      // The rewrite layout keeps the images read so far and drops a torn tail, where the image
      // layout below rejects the whole record.
      if (offset < 0 || n > bytes.size() - at - 12) break;
      intent.images.push_back({fmt::IntentClusterFile(store), offset, std::string(bytes.substr(at + 12, n))});
      at += 12 + n;
    }
    return intent;
  }
  // The size alone picks the layout: the bare base size means lengths only, and the base size plus
  // 4 means the legacy added unit.
  if (bytes.size() == kIntentSize) return intent;
  if (bytes.size() == kIntentAddSize) {
    intent.add_to_tree = GetI32(p + kIntentSize);
    return intent;
  }
  if (bytes.size() < static_cast<size_t>(fmt::kIntentImagesAt) ||
      bytes.compare(fmt::kIntentBaseSize, 4, fmt::kIntentImagesMagic) != 0)
    return std::nullopt;
  const uint32_t count = GetU32(p + fmt::kIntentImageCountAt);
  size_t at = fmt::kIntentImagesAt;
  for (uint32_t i = 0; i < count; ++i) {
    // The subtraction cannot wrap, because `at` never passes the size.
    if (bytes.size() - at < static_cast<size_t>(fmt::kIntentImageHeaderSize)) return std::nullopt;
    Intent::Image image;
    image.file = p[at];
    image.offset = static_cast<int64_t>(GetU64(p + at + 1));
    const size_t n = GetU32(p + at + 9);
    at += fmt::kIntentImageHeaderSize;
    if (image.file >= fmt::kIntentImageFileCount || image.offset < 0 || n > bytes.size() - at) return std::nullopt;
    image.bytes.assign(bytes.substr(at, n));
    at += n;
    intent.images.push_back(std::move(image));
  }
  // A record is renamed into place whole, so one that does not add up is not ours.
  if (at != bytes.size()) return std::nullopt;
  return intent;
}

std::string EncodeIntent(const Intent& intent) {
  // This builds the string from the first 4 characters of the magic.
  std::string out(fmt::kIntentMagic, 4);
  for (int64_t length : intent.lengths) AppendU64(out, static_cast<uint64_t>(length));
  // A nonzero add_to_tree writes the legacy layout and leaves out any images.
  if (intent.add_to_tree != 0) {
    AppendI32(out, intent.add_to_tree);
    return out;
  }
  if (intent.images.empty()) return out;
  out.append(fmt::kIntentImagesMagic, 4);
  AppendI32(out, static_cast<int32_t>(intent.images.size()));
  for (const Intent::Image& image : intent.images) {
    out.push_back(static_cast<char>(image.file));
    AppendU64(out, static_cast<uint64_t>(image.offset));
    AppendI32(out, static_cast<int32_t>(image.bytes.size()));
    out += image.bytes;
  }
  return out;
}

uint32_t Crc32c(std::string_view bytes, uint32_t crc) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // The value is inverted before and after the loop, so passing a previous result as `crc`
  // continues that running checksum.
  crc = ~crc;
  for (const char b : bytes) crc = table[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace quibrel::store_codec
