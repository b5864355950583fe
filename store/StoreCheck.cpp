#include "store/StoreCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/UniqueFd.h"
#include "base/XFunc.h"
#include "store/KnowledgeTree.h"
#include "store/KnowledgeUnit.h"
#include "store/StoreFormat.h"

namespace quibrel {

namespace fmt = store_format;

namespace {

int32_t I32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// A read-only file, closed with its owner.
class File {
 public:
  explicit File(const std::string& path) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    fd_.Reset(fd);
    struct stat st {};
    if (fd_.valid() && ::fstat(fd_.get(), &st) == 0) size_ = st.st_size;
  }
  bool ok() const { return fd_.valid(); }
  int64_t size() const { return size_; }
  bool Read(int64_t at, void* buffer, size_t n) const {
    if (at < 0 || at + static_cast<int64_t>(n) > size_) return false;
    return ReadAllAt(fd_.get(), at, buffer, n);
  }
  // The whole file, when it is small enough to be one of the store's index files.
  std::string All(int64_t limit) const {
    std::string bytes;
    if (size_ > limit) return bytes;
    bytes.resize(static_cast<size_t>(size_));
    if (!Read(0, bytes.data(), bytes.size())) bytes.clear();
    return bytes;
  }

 private:
  UniqueFd fd_;
  int64_t size_ = 0;
};

using Header = fmt::ClusterHeader;

constexpr int64_t kIndexLimit = int64_t{1} << 31;

// Reads of one file through a window that grows while reads follow one another, as the chains
// of a store written by imports do: such a store is read in large sequential reads, and a
// scattered one costs one small read per cluster.
class WindowReader {
 public:
  explicit WindowReader(const File& file) : file_(file) {}
  // The n bytes at `at`, valid until the next call; nullptr when they are not all in the file.
  const uint8_t* Get(int64_t at, size_t n) {
    if (at < 0 || n > kLargest || at + static_cast<int64_t>(n) > file_.size()) return nullptr;
    if (at >= start_ && at + static_cast<int64_t>(n) <= start_ + size_) return buffer_.get() + (at - start_);
    const bool onward = size_ > 0 && at >= start_ && at < start_ + size_ + kSmallest;
    int64_t want = onward ? std::min<int64_t>(2 * size_, kLargest) : kSmallest;
    want = std::min(std::max<int64_t>(want, static_cast<int64_t>(n)), file_.size() - at);
    size_ = 0;
    if (!file_.Read(at, buffer_.get(), static_cast<size_t>(want))) return nullptr;
    start_ = at;
    size_ = want;
    return buffer_.get();
  }
  bool Read(int64_t at, void* out, size_t n) {
    const uint8_t* p = Get(at, n);
    if (!p) return false;
    std::memcpy(out, p, n);
    return true;
  }

 private:
  static constexpr int64_t kSmallest = 4096;
  static constexpr int64_t kLargest = int64_t{1} << 20;
  const File& file_;
  std::unique_ptr<uint8_t[]> buffer_{new uint8_t[kLargest]};
  int64_t start_ = 0;
  int64_t size_ = 0;
};

// The entries of the free stack in `file`, named `who`, bottom first: every slot up to the
// top it records. nullopt, after saying why through `problem`, when it has no top or its top
// lies past its end.
template <typename Problem>
std::optional<std::vector<int32_t>> FreeStackEntries(const File& file, const std::string& who,
                                                     Problem&& problem) {
  const std::string stack = file.All(kIndexLimit);
  if (stack.size() < 4) {
    problem(who + " has no top");
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(stack.data());
  const int32_t top = I32(bytes);
  if (top < 0 || top % 4 != 0 || static_cast<int64_t>(top) + 4 > static_cast<int64_t>(stack.size())) {
    problem(who + " has its top " + std::to_string(top) + " past its file (" +
            std::to_string(stack.size()) + " bytes)");
    return std::nullopt;
  }
  std::vector<int32_t> entries;
  for (int32_t at = 4; at <= top; at += 4) entries.push_back(I32(bytes + at));
  return entries;
}

}  // namespace

StoreCheckResult CheckStore(const std::string& folder) {
  StoreCheckResult result;
  auto problem = [&](const std::string& text) { result.problems.push_back(text); };
  const std::string base = folder + "/";

  File geometry(base + fmt::kGeometryFile);
  if (!geometry.ok()) {
    problem("geometry file " + std::string(fmt::kGeometryFile) + " is missing");
    return result;
  }
  uint8_t raw[fmt::kGeometrySize];
  if (geometry.size() != fmt::kGeometrySize || !geometry.Read(0, raw, sizeof raw)) {
    problem("geometry file is " + std::to_string(geometry.size()) + " bytes, not 5");
    return result;
  }
  const int32_t c = I32(raw);
  const int h = raw[4];
  if (c <= 0 || h > 15 || (static_cast<int64_t>(c) << h) > fmt::kMaxClusterPayload) {
    problem("geometry is impossible: cluster size " + std::to_string(c) + ", highest type " + std::to_string(h));
    return result;
  }
  auto payload = [&](int t) { return static_cast<int64_t>(c) << t; };

  File clusters(base + fmt::kClusterFile);
  File ids(base + fmt::kIdTableFile);
  File deleted(base + fmt::kDeletedIdsFile);
  File directory(base + fmt::kNameDirectoryFile);
  if (!clusters.ok()) problem("cluster file fs is missing");
  if (!ids.ok()) problem("id table xidbata is missing");
  if (!deleted.ok()) problem("deleted-id list xidrbata is missing");
  if (!directory.ok()) problem("name directory xtdata is missing");
  if (!clusters.ok() || !ids.ok() || !deleted.ok()) return result;

  if (h == 0 && clusters.size() % (fmt::kClusterHeaderSize + c) != 0)
    problem("cluster file ends in a partial cluster (" + std::to_string(clusters.size()) + " bytes)");

  WindowReader reader(clusters);
  auto read_header = [&](int64_t at, Header* hd) {
    const uint8_t* b = reader.Get(at, fmt::kClusterHeaderSize);
    if (!b) return false;
    *hd = fmt::DecodeClusterHeader(b);
    return true;
  };
  auto in_file = [&](int64_t at, int t) {
    return at >= 0 && at + fmt::kClusterHeaderSize + payload(t) <= clusters.size() &&
           (h != 0 || at % (fmt::kClusterHeaderSize + c) == 0);
  };

  // Each cluster's owner (k > 0 object k, -1 - t free list t, 0 none yet) and the last object
  // whose chain walked it (a second visit by the same walk is a loop). With one cluster type
  // every cluster sits on a boundary and these fit in an array; otherwise in a map.
  struct Mark {
    int32_t owner = 0;
    int32_t walked = 0;
  };
  const int64_t stride = fmt::kClusterHeaderSize + c;
  std::vector<Mark> mark_array(h == 0 ? static_cast<size_t>(clusters.size() / stride) : 0);
  std::unordered_map<int64_t, Mark> mark_map;
  auto mark_of = [&](int64_t at) -> Mark& {
    return h == 0 ? mark_array[static_cast<size_t>(at / stride)] : mark_map[at];
  };
  auto owner_name = [](int32_t o) {
    return o > 0 ? "object " + std::to_string(o) : "free list " + std::string(fmt::kFreeListPrefix) + std::to_string(-1 - o);
  };

  // --- id table ---
  if (ids.size() % fmt::kSlotSize != 0)
    problem("id table is torn: " + std::to_string(ids.size() % fmt::kSlotSize) + " stray bytes at its end");
  const std::string table = ids.All(kIndexLimit);
  const int64_t slots = static_cast<int64_t>(table.size()) / fmt::kSlotSize;
  std::set<int32_t> deleted_slots;
  std::string bytes;
  for (int64_t k = 1; k <= slots; ++k) {
    const auto* s = reinterpret_cast<const uint8_t*>(table.data()) + (k - 1) * fmt::kSlotSize;
    const int32_t first = I32(s), id = I32(s + 4), state = I32(s + 12);
    const int32_t me = static_cast<int32_t>(k);
    auto who = [&] { return owner_name(me); };
    if (id != k) problem("id table slot " + std::to_string(k) + " holds id " + std::to_string(id));
    if (state == 0) {
      if (first != -1) problem(who() + " is deleted but still names cluster " + std::to_string(first));
      deleted_slots.insert(me);
      continue;
    }
    if (state != 1) {
      problem(who() + " has state " + std::to_string(state));
      continue;
    }
    Header hd{};
    if (!in_file(first, 0) || !read_header(first, &hd)) {
      problem(who() + ": first cluster " + std::to_string(first) + " is outside the cluster file");
      continue;
    }
    const int type = hd.type;
    if (type > h) {
      problem(who() + ": first cluster has type " + std::to_string(type));
      continue;
    }
    if (hd.prev != -1) problem(who() + ": first cluster has a previous cluster " + std::to_string(hd.prev));
    const int64_t length = hd.length;
    if (length < 0 || length > clusters.size()) {
      problem(who() + ": length " + std::to_string(length) + " is impossible");
      continue;
    }
    bytes.clear();
    bool sound = true;
    int64_t at = first, prev = -1;
    while (true) {
      Mark& m = mark_of(at);
      if (m.walked == me) {
        problem(who() + ": chain loops back to cluster " + std::to_string(at));
        sound = false;
        break;
      }
      m.walked = me;
      if (m.owner != 0) {
        problem(who() + ": cluster " + std::to_string(at) + " is also in " + owner_name(m.owner));
        sound = false;
      } else {
        m.owner = me;
      }
      if (hd.type != type) {
        problem(who() + ": cluster " + std::to_string(at) + " has type " + std::to_string(hd.type));
        sound = false;
        break;
      }
      if (hd.prev != prev) {
        problem(who() + ": cluster " + std::to_string(at) + " points back to " + std::to_string(hd.prev) +
                " instead of " + std::to_string(prev));
        sound = false;
      }
      if (hd.used > payload(type)) {
        problem(who() + ": cluster " + std::to_string(at) + " uses " + std::to_string(hd.used) + " bytes");
        sound = false;
        break;
      }
      if (hd.next != -1 && hd.used != payload(type)) {
        problem(who() + ": cluster " + std::to_string(at) + " is not full but has a successor");
        sound = false;
      }
      const int64_t take = std::min<int64_t>(hd.used, length - static_cast<int64_t>(bytes.size()));
      if (take > 0) {
        const uint8_t* p = reader.Get(at + fmt::kClusterHeaderSize, static_cast<size_t>(take));
        if (!p) {
          problem(who() + ": cluster " + std::to_string(at) + " is cut off by the end of the file");
          sound = false;
          break;
        }
        bytes.append(reinterpret_cast<const char*>(p), static_cast<size_t>(take));
      }
      if (hd.next == -1) break;
      if (!in_file(hd.next, type)) {
        problem(who() + ": next cluster " + std::to_string(hd.next) + " is outside the cluster file");
        sound = false;
        break;
      }
      prev = at;
      at = hd.next;
      if (!read_header(at, &hd)) {
        problem(who() + ": cluster " + std::to_string(at) + " cannot be read");
        sound = false;
        break;
      }
    }
    if (sound && static_cast<int64_t>(bytes.size()) != length) {
      problem(who() + ": length " + std::to_string(length) + " but its clusters hold " +
              std::to_string(bytes.size()) + " bytes");
      sound = false;
    }
    if (sound) result.objects.emplace_hint(result.objects.end(), me, bytes);
  }

  // --- deleted-id list ---
  {
    uint8_t b[4];
    const std::string list = deleted.All(kIndexLimit);
    if (list.size() < 4) {
      problem("deleted-id list has no count");
    } else {
      const int32_t count = I32(reinterpret_cast<const uint8_t*>(list.data()));
      if (count < 0 || 4 + 4 * static_cast<int64_t>(count) > static_cast<int64_t>(list.size())) {
        problem("deleted-id list counts " + std::to_string(count) + " ids but holds " +
                std::to_string((list.size() - 4) / 4));
      } else {
        std::set<int32_t> listed;
        for (int32_t i = 0; i < count; ++i) {
          std::memcpy(b, list.data() + 4 + 4 * i, 4);
          int32_t id = I32(b);
          if (!listed.insert(id).second) problem("deleted-id list holds id " + std::to_string(id) + " twice");
          if (!deleted_slots.count(id))
            problem("deleted-id list holds id " + std::to_string(id) + ", which the id table does not mark deleted");
        }
        for (int32_t id : deleted_slots)
          if (!listed.count(id)) problem("object " + std::to_string(id) + " is deleted but not in the deleted-id list");
      }
    }
  }

  // --- free stacks: each entry heads a freed chain whose clusters must be in no live chain ---
  for (int t = 0; t <= h; ++t) {
    const std::string name = fmt::kFreeListPrefix + std::to_string(t);
    File file(base + name);
    if (!file.ok()) {
      problem("free list " + name + " is missing");
      continue;
    }
    const std::string who = "free list " + name;
    const std::optional<std::vector<int32_t>> entries = FreeStackEntries(file, who, problem);
    if (!entries) continue;
    const int32_t me = -1 - t;
    for (const int32_t entry : *entries) {
      int64_t cluster = entry;
      int64_t prev = -2;  // the head's prev is not kept up to date when it is freed
      std::set<int64_t> seen;
      for (int steps = 0; cluster != -1; ++steps) {
        Header hd{};
        if (!in_file(cluster, t) || !read_header(cluster, &hd)) {
          problem(who + ": cluster " + std::to_string(cluster) + " is outside the cluster file");
          break;
        }
        if (prev != -2 && hd.prev != prev) break;  // the rest was reused; not part of this chain
        if (!seen.insert(cluster).second) {
          problem(who + ": freed chain loops at cluster " + std::to_string(cluster));
          break;
        }
        Mark& m = mark_of(cluster);
        if (m.owner != 0) {
          problem(who + ": cluster " + std::to_string(cluster) + " is also in " + owner_name(m.owner));
          break;
        }
        m.owner = me;
        prev = cluster;
        cluster = hd.next;
      }
    }
  }

  // --- name directory: nodes back to back from offset 0 ---
  if (directory.ok() && directory.size() > 0) {
    const std::string dir = directory.All(kIndexLimit);
    std::set<int64_t> nodes;
    std::vector<std::pair<int64_t, std::pair<int32_t, int32_t>>> links;
    int64_t at = 0;
    while (at < static_cast<int64_t>(dir.size())) {
      const auto* p = reinterpret_cast<const uint8_t*>(dir.data()) + at;
      if (at + 4 > static_cast<int64_t>(dir.size())) break;
      uint32_t length = static_cast<uint32_t>(I32(p));
      if (static_cast<int64_t>(length) > static_cast<int64_t>(dir.size()) - at - 4 - fmt::kNodeTailSize) break;
      const uint8_t* tail = p + 4 + length;
      nodes.insert(at);
      links.push_back({at, {I32(tail), I32(tail + 4)}});
      const int32_t id = I32(tail + 12), in_use = I32(tail + 16);
      if (in_use == 1 && id > 0 && id <= slots) {
        const auto* s = reinterpret_cast<const uint8_t*>(table.data()) + (id - 1) * fmt::kSlotSize;
        if (I32(s + 8) != at)
          problem("name directory node " + std::to_string(at) + " names object " + std::to_string(id) +
                  ", whose slot does not name it");
      }
      at += 4 + length + fmt::kNodeTailSize;
    }
    if (at != static_cast<int64_t>(dir.size()))
      problem("name directory has a torn node at offset " + std::to_string(at));
    for (auto& [node, children] : links)
      for (int32_t child : {children.first, children.second})
        if (child != 0 && !nodes.count(child))
          problem("name directory node " + std::to_string(node) + " links to " + std::to_string(child) +
                  ", which is not a node");
  }
  return result;
}

std::vector<std::string> CheckBeforeWrite(const std::string& folder) {
  std::vector<std::string> problems;
  auto problem = [&](const std::string& text) { problems.push_back(text); };
  const std::string base = folder + "/";
  File geometry(base + fmt::kGeometryFile);
  uint8_t raw[fmt::kGeometrySize];
  if (!geometry.ok() || geometry.size() != fmt::kGeometrySize || !geometry.Read(0, raw, sizeof raw)) {
    problem("geometry file is missing or not 5 bytes");
    return problems;
  }
  const int32_t c = I32(raw);
  const int h = raw[4];
  if (c <= 0 || h > 15 || (static_cast<int64_t>(c) << h) > fmt::kMaxClusterPayload) {
    problem("geometry is impossible");
    return problems;
  }
  File clusters(base + fmt::kClusterFile);
  File ids(base + fmt::kIdTableFile);
  File deleted(base + fmt::kDeletedIdsFile);
  const int64_t stride = fmt::kClusterHeaderSize + c;
  const int64_t file_size = clusters.size();
  auto in_file = [&](int64_t at) {
    return at >= 0 && at + stride <= file_size && (h != 0 || at % stride == 0);
  };

  if (ids.size() % fmt::kSlotSize != 0)
    problem("id table is torn: " + std::to_string(ids.size() % fmt::kSlotSize) + " stray bytes at its end");
  const std::string table = ids.All(kIndexLimit);
  const int64_t slots = static_cast<int64_t>(table.size()) / fmt::kSlotSize;
  std::vector<int32_t> live;  // first cluster of object k at k - 1, -1 for none
  live.assign(static_cast<size_t>(slots), -1);
  int64_t deleted_count = 0;
  for (int64_t k = 1; k <= slots; ++k) {
    const auto* p = reinterpret_cast<const uint8_t*>(table.data()) + (k - 1) * fmt::kSlotSize;
    const int32_t first = I32(p), id = I32(p + 4), state = I32(p + 12);
    const std::string who = "object " + std::to_string(k);
    if (id != k) problem("id table slot " + std::to_string(k) + " holds id " + std::to_string(id));
    if (state == 0) {
      ++deleted_count;
      if (first != -1) problem(who + " is deleted but still names cluster " + std::to_string(first));
    } else if (state != 1) {
      problem(who + " has state " + std::to_string(state));
    } else if (!in_file(first)) {
      problem(who + ": first cluster " + std::to_string(first) + " is outside the cluster file");
    } else {
      live[static_cast<size_t>(k - 1)] = first;
    }
  }
  {
    uint8_t b[4];
    if (!deleted.ok() || !deleted.Read(0, b, 4)) {
      problem("deleted-id list has no count");
    } else {
      const int32_t count = I32(b);
      if (count < 0 || 4 + 4 * static_cast<int64_t>(count) > deleted.size() || count > deleted_count)
        problem("deleted-id list counts " + std::to_string(count) + " ids but the id table marks " +
                std::to_string(deleted_count) + " deleted");
    }
  }

  // Free stack entries, each the head of a freed chain.
  std::vector<std::pair<std::string, std::vector<int32_t>>> stacks;
  for (int t = 0; t <= h; ++t) {
    const std::string name = fmt::kFreeListPrefix + std::to_string(t);
    File file(base + name);
    const std::optional<std::vector<int32_t>> entries = FreeStackEntries(file, "free list " + name, problem);
    if (!entries) continue;
    std::vector<int32_t> heads;
    for (const int32_t cluster : *entries) {
      if (!in_file(cluster)) {
        problem("free list " + name + ": cluster " + std::to_string(cluster) + " is outside the cluster file");
        continue;
      }
      heads.push_back(cluster);
    }
    stacks.emplace_back("free list " + name, std::move(heads));
  }
  // With every free stack empty nothing can be handed out twice, and the file need not be read.
  bool any_free = false;
  for (const auto& stack : stacks) any_free = any_free || !stack.second.empty();
  if (h != 0 || !problems.empty() || !any_free) return problems;

  // Every cluster's links, from one pass over the file in large reads, then each chain walked
  // in memory: no cluster may have two owners.
  const int64_t count = file_size / stride;
  std::vector<int32_t> next(static_cast<size_t>(count)), prev(static_cast<size_t>(count));
  {
    constexpr int64_t kWindowClusters = 4096;
    std::string window;
    for (int64_t i = 0; i < count; i += kWindowClusters) {
      const int64_t n = std::min(kWindowClusters, count - i);
      window.resize(static_cast<size_t>(n * stride));
      if (!clusters.Read(i * stride, window.data(), window.size())) {
        problem("cluster file cannot be read at cluster " + std::to_string(i * stride));
        return problems;
      }
      for (int64_t j = 0; j < n; ++j) {
        const auto* hd = reinterpret_cast<const uint8_t*>(window.data()) + j * stride;
        prev[static_cast<size_t>(i + j)] = I32(hd + fmt::kHeaderPrev);
        next[static_cast<size_t>(i + j)] = I32(hd + fmt::kHeaderNext);
      }
    }
  }
  // owner: 0 none, k > 0 object k, -1 - t free list t
  std::vector<int32_t> owner(static_cast<size_t>(count), 0);
  auto owner_name = [&](int32_t o) {
    return o > 0 ? "object " + std::to_string(o) : stacks.at(static_cast<size_t>(-1 - o)).first;
  };
  auto claim = [&](int64_t at, int32_t who, const std::string& who_name) {
    int32_t& o = owner[static_cast<size_t>(at / stride)];
    if (o == who) return false;  // a loop; the full check names it
    if (o != 0) {
      problem(who_name + ": cluster " + std::to_string(at) + " is also in " + owner_name(o));
      return false;
    }
    o = who;
    return true;
  };
  for (int64_t k = 1; k <= slots; ++k) {
    int64_t at = live[static_cast<size_t>(k - 1)];
    if (at < 0) continue;
    const std::string who = "object " + std::to_string(k);
    while (at >= 0 && claim(at, static_cast<int32_t>(k), who)) {
      const int64_t n = next[static_cast<size_t>(at / stride)];
      if (n == -1) break;
      if (!in_file(n) || prev[static_cast<size_t>(n / stride)] != at) break;  // the full check names it
      at = n;
    }
  }
  for (size_t t = 0; t < stacks.size(); ++t) {
    for (int32_t head : stacks[t].second) {
      int64_t at = head;
      while (claim(at, -1 - static_cast<int32_t>(t), stacks[t].first)) {
        const int64_t n = next[static_cast<size_t>(at / stride)];
        // The rest of a freed chain may have been reused, then it no longer points back.
        if (n == -1 || !in_file(n) || prev[static_cast<size_t>(n / stride)] != at) break;
        at = n;
      }
    }
  }
  return problems;
}

std::vector<std::string> CheckKnowledge(const std::string& program_folder) {
  std::string root = program_folder;
  if (!root.empty() && root.back() != '/') root += '/';
  return CheckKnowledgeFolder(root + "knowledge", nullptr);
}

std::vector<std::string> CheckKnowledgeFolder(const std::string& knowledge_folder, KnowledgeCounts* counts) {
  std::string root = knowledge_folder;
  if (!root.empty() && root.back() != '/') root += '/';
  std::vector<std::string> problems;
  StoreCheckResult trees = CheckStore(root + "trees");
  StoreCheckResult units = CheckStore(root + "units");
  if (counts) {
    counts->trees = trees.objects.size();
    counts->units = units.objects.size();
  }
  for (auto& p : trees.problems) problems.push_back("trees: " + p);
  for (auto& p : units.problems) problems.push_back("units: " + p);

  auto decode = [&](XObject& record, int32_t id, const std::string& bytes, const char* store) {
    RecordReader in(bytes);
    if (!record.ReadBase(in) || !record.Read(in)) {
      problems.push_back(std::string(store) + ": record " + std::to_string(id) + " is torn: its entry ends before its last field");
      return false;
    }
    if (record.id != id) {
      problems.push_back(std::string(store) + ": record " + std::to_string(id) + " says it is record " + std::to_string(record.id));
      return false;
    }
    return true;
  };

  std::map<int32_t, KnowledgeTree> tree_records;
  for (auto& [id, bytes] : trees.objects) {
    KnowledgeTree tree;
    if (decode(tree, id, bytes, "trees")) tree_records.emplace(id, std::move(tree));
  }
  std::map<int32_t, int32_t> unit_tree;  // unit id -> its tree_id
  for (auto& [id, bytes] : units.objects) {
    KnowledgeUnit unit;
    if (decode(unit, id, bytes, "units")) {
      unit_tree.emplace(id, unit.tree_id);
      if (unit.remaining < 0)
        problems.push_back("units: record " + std::to_string(id) + " needs " + std::to_string(unit.remaining) + " answers");
    }
  }

  std::map<int32_t, int32_t> listed_by;  // unit id -> the tree that lists it
  for (auto& [tree_id, tree] : tree_records) {
    for (int32_t unit_id : tree.unit_ids) {
      auto [it, fresh] = listed_by.emplace(unit_id, tree_id);
      if (!fresh) {
        problems.push_back("links: unit " + std::to_string(unit_id) + " is listed by tree " +
                           std::to_string(it->second) + " and again by tree " + std::to_string(tree_id));
        continue;
      }
      if (!unit_tree.count(unit_id) && !units.objects.count(unit_id))
        problems.push_back("links: tree " + std::to_string(tree_id) + " lists unit " + std::to_string(unit_id) +
                           ", which does not exist");
    }
  }
  for (auto& [unit_id, tree_id] : unit_tree) {
    auto listed = listed_by.find(unit_id);
    if (!tree_records.count(tree_id) && !trees.objects.count(tree_id)) {
      problems.push_back("links: unit " + std::to_string(unit_id) + " belongs to tree " + std::to_string(tree_id) +
                         ", which does not exist");
    } else if (listed == listed_by.end() || listed->second != tree_id) {
      problems.push_back("links: unit " + std::to_string(unit_id) + " belongs to tree " + std::to_string(tree_id) +
                         ", which does not list it");
    }
  }
  return problems;
}

}  // namespace quibrel
