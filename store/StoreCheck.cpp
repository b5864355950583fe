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

#include "base/FileContents.h"
#include "base/UniqueFd.h"
#include "store/KnowledgeTree.h"
#include "store/KnowledgeUnit.h"
#include "store/StoreCodec.h"
#include "store/StoreFormat.h"

namespace quibrel {

namespace fmt = store_format;

namespace {

using store_codec::GetI32;
int32_t I32(const uint8_t* p) { return GetI32(p); }

// How a file reads once a pending change is undone: its images put back, then cut back to a
// length (-1: not cut), as the next writer will leave it.
struct Overlay {
  int64_t cap = -1;
  std::vector<std::pair<int64_t, std::string>> images;
};

// A read-only file, closed with its owner, read as its overlay says.
class File {
 public:
  // `overlay` (nullptr for none) must outlive the file.
  explicit File(const std::string& path, const Overlay* overlay = nullptr) : overlay_(overlay ? overlay : &kNone) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    fd_.Reset(fd);
    struct stat st {};
    if (fd_.valid() && ::fstat(fd_.get(), &st) == 0) size_ = real_size_ = st.st_size;
    for (const auto& [at, bytes] : overlay_->images) size_ = std::max(size_, at + static_cast<int64_t>(bytes.size()));
    if (overlay_->cap >= 0 && size_ > overlay_->cap) size_ = overlay_->cap;
  }
  bool ok() const { return fd_.valid(); }
  int64_t size() const { return size_; }
  bool Read(int64_t at, void* buffer, size_t n) const {
    if (at < 0 || at + static_cast<int64_t>(n) > size_) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t real = std::clamp<int64_t>(real_size_ - at, 0, static_cast<int64_t>(n));
    if (real > 0 && !ReadAllAt(fd_.get(), at, out, static_cast<size_t>(real))) return false;
    std::memset(out + real, 0, n - static_cast<size_t>(real));
    for (const auto& [from, bytes] : overlay_->images) {
      const int64_t lo = std::max(at, from), hi = std::min(at + static_cast<int64_t>(n), from + static_cast<int64_t>(bytes.size()));
      if (lo < hi) std::memcpy(out + (lo - at), bytes.data() + (lo - from), static_cast<size_t>(hi - lo));
    }
    return true;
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
  static inline const Overlay kNone{};
  UniqueFd fd_;
  const Overlay* overlay_;
  int64_t size_ = 0;
  int64_t real_size_ = 0;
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

// The entries of the free stack in `file`, named `who`, bottom first. nullopt, after saying
// why through `problem`, when it has no top or its top lies past its end.
template <typename Problem>
std::optional<std::vector<int32_t>> FreeStackEntries(const File& file, const std::string& who,
                                                     Problem&& problem) {
  std::string why;
  auto entries = store_codec::DecodeFreeStack(file.All(kIndexLimit), &why);
  if (!entries) problem(who + " " + why);
  return entries;
}

}  // namespace

namespace {

// The files of one store as a pending change's undo will leave them.
struct Caps {
  Overlay clusters, ids, directory, deleted, free0;
};

// One store folder's check, in the order its files depend on each other: the geometry says how
// the clusters are laid out; the id table's chains claim their clusters first, so that the free
// stacks, walked after, are refused any cluster a live object owns; the deleted-id list and the
// name directory are then judged against the id table.
class FolderCheck {
 public:
  FolderCheck(const std::string& folder, const Caps& caps, bool keep_objects)
      : base_(folder + "/"), caps_(caps), keep_objects_(keep_objects) {}

  StoreCheckResult Run() {
    if (!OpenFiles()) return std::move(result_);
    CheckIdTable();
    CheckDeletedIds();
    CheckFreeStacks();
    CheckNameDirectory();
    return std::move(result_);
  }

 private:
  // Each cluster's owner (k > 0 object k, -1 - t free list t, 0 none yet) and the last object
  // whose chain walked it (a second visit by the same walk is a loop).
  struct Mark {
    int32_t owner = 0;
    int32_t walked = 0;
  };

  void Problem(const std::string& text) { result_.problems.push_back(text); }
  static std::string OwnerName(int32_t o) {
    return o > 0 ? "object " + std::to_string(o) : "free list " + std::string(fmt::kFreeListPrefix) + std::to_string(-1 - o);
  }
  bool ReadHeader(int64_t at, Header* hd) {
    const uint8_t* b = reader_->Get(at, fmt::kClusterHeaderSize);
    if (!b) return false;
    *hd = store_codec::DecodeHeader(b);
    return true;
  }
  // With one cluster type every cluster sits on a boundary and the marks fit in an array;
  // otherwise in a map.
  Mark& MarkOf(int64_t at) {
    return g_.highest_type == 0 ? mark_array_[static_cast<size_t>(at / g_.Stride())] : mark_map_[at];
  }

  // The geometry and the files it governs; false when nothing more can be read.
  bool OpenFiles() {
    File geometry_file(base_ + fmt::kGeometryFile);
    if (!geometry_file.ok()) {
      Problem("geometry file " + std::string(fmt::kGeometryFile) + " is missing");
      return false;
    }
    std::string why;
    const std::optional<store_codec::Geometry> decoded = store_codec::DecodeGeometry(geometry_file.All(64), &why);
    if (!decoded) {
      Problem(why);
      return false;
    }
    g_ = *decoded;
    clusters_ = std::make_unique<File>(base_ + fmt::kClusterFile, &caps_.clusters);
    ids_ = std::make_unique<File>(base_ + fmt::kIdTableFile, &caps_.ids);
    deleted_ = std::make_unique<File>(base_ + fmt::kDeletedIdsFile, &caps_.deleted);
    directory_ = std::make_unique<File>(base_ + fmt::kNameDirectoryFile, &caps_.directory);
    if (!clusters_->ok()) Problem("cluster file fs is missing");
    if (!ids_->ok()) Problem("id table xidbata is missing");
    if (!deleted_->ok()) Problem("deleted-id list xidrbata is missing");
    if (!directory_->ok()) Problem("name directory xtdata is missing");
    if (!clusters_->ok() || !ids_->ok() || !deleted_->ok()) return false;
    if (g_.highest_type == 0 && clusters_->size() % g_.Stride() != 0)
      Problem("cluster file ends in a partial cluster (" + std::to_string(clusters_->size()) + " bytes)");
    reader_ = std::make_unique<WindowReader>(*clusters_);
    if (g_.highest_type == 0) mark_array_.resize(static_cast<size_t>(clusters_->size() / g_.Stride()));
    return true;
  }

  // Every slot names its own id; a live one heads a sound chain of clusters no other owns.
  void CheckIdTable() {
    if (ids_->size() % fmt::kSlotSize != 0)
      Problem("id table is torn: " + std::to_string(ids_->size() % fmt::kSlotSize) + " stray bytes at its end");
    table_ = ids_->All(kIndexLimit);
    slots_ = static_cast<int64_t>(table_.size()) / fmt::kSlotSize;
    auto header_at = [this](int64_t at, Header* hd) { return ReadHeader(at, hd); };
    auto payload_at = [this](int64_t at, size_t n) { return reader_->Get(at + fmt::kClusterHeaderSize, n); };
    for (int64_t k = 1; k <= slots_; ++k) {
      const auto* s = reinterpret_cast<const uint8_t*>(table_.data()) + (k - 1) * fmt::kSlotSize;
      const int32_t first = I32(s), id = I32(s + 4), state = I32(s + 12);
      const int32_t me = static_cast<int32_t>(k);
      if (id != k) Problem("id table slot " + std::to_string(k) + " holds id " + std::to_string(id));
      if (state == 0) {
        if (first != -1) Problem(OwnerName(me) + " is deleted but still names cluster " + std::to_string(first));
        deleted_slots_.insert(me);
        continue;
      }
      if (state != 1) {
        Problem(OwnerName(me) + " has state " + std::to_string(state));
        continue;
      }
      auto claim = [&](int64_t at) -> std::string {
        Mark& m = MarkOf(at);
        if (m.walked == me) return "chain loops back to cluster " + std::to_string(at);
        m.walked = me;
        if (m.owner != 0) return "cluster " + std::to_string(at) + " is also in " + OwnerName(m.owner);
        m.owner = me;
        return {};
      };
      store_codec::Chain chain =
          store_codec::WalkChain(g_, clusters_->size(), first, keep_objects_, header_at, payload_at, claim);
      if (!chain.sound()) {
        for (const std::string& text : chain.problems) Problem(OwnerName(me) + ": " + text);
        continue;
      }
      if (keep_objects_) result_.objects.emplace_hint(result_.objects.end(), me, std::move(chain.bytes));
    }
  }

  // Exactly the ids the table marks deleted.
  void CheckDeletedIds() {
    const std::string list = deleted_->All(kIndexLimit);
    if (list.size() < 4) {
      Problem("deleted-id list has no count");
      return;
    }
    const int32_t count = I32(reinterpret_cast<const uint8_t*>(list.data()));
    if (count < 0 || 4 + 4 * static_cast<int64_t>(count) > static_cast<int64_t>(list.size())) {
      Problem("deleted-id list counts " + std::to_string(count) + " ids but holds " +
              std::to_string((list.size() - 4) / 4));
      return;
    }
    std::set<int32_t> listed;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t id = store_codec::GetI32(list, 4 + 4 * static_cast<size_t>(i));
      if (!listed.insert(id).second) Problem("deleted-id list holds id " + std::to_string(id) + " twice");
      if (!deleted_slots_.count(id))
        Problem("deleted-id list holds id " + std::to_string(id) + ", which the id table does not mark deleted");
    }
    for (int32_t id : deleted_slots_)
      if (!listed.count(id)) Problem("object " + std::to_string(id) + " is deleted but not in the deleted-id list");
  }

  // Each entry heads a freed chain whose clusters must be in no live chain.
  void CheckFreeStacks() {
    for (int t = 0; t <= g_.highest_type; ++t) {
      const std::string name = fmt::kFreeListPrefix + std::to_string(t);
      File file(base_ + name, t == 0 ? &caps_.free0 : nullptr);
      if (!file.ok()) {
        Problem("free list " + name + " is missing");
        continue;
      }
      const std::string who = "free list " + name;
      const std::optional<std::vector<int32_t>> entries =
          FreeStackEntries(file, who, [this](const std::string& text) { Problem(text); });
      if (!entries) continue;
      const int32_t me = -1 - t;
      for (const int32_t entry : *entries) {
        int64_t cluster = entry;
        int64_t prev = -2;  // the head's prev is not kept up to date when it is freed
        std::set<int64_t> seen;
        while (cluster != -1) {
          Header hd{};
          if (!store_codec::ClusterInFile(g_, cluster, t, clusters_->size()) || !ReadHeader(cluster, &hd)) {
            Problem(who + ": cluster " + std::to_string(cluster) + " is outside the cluster file");
            break;
          }
          if (prev != -2 && hd.prev != prev) break;  // the rest was reused; not part of this chain
          if (!seen.insert(cluster).second) {
            Problem(who + ": freed chain loops at cluster " + std::to_string(cluster));
            break;
          }
          Mark& m = MarkOf(cluster);
          if (m.owner != 0) {
            Problem(who + ": cluster " + std::to_string(cluster) + " is also in " + OwnerName(m.owner));
            break;
          }
          m.owner = me;
          prev = cluster;
          cluster = hd.next;
        }
      }
    }
  }

  // Nodes back to back from offset 0, each live one named by its object's slot, links only to
  // nodes.
  void CheckNameDirectory() {
    if (!directory_->ok() || directory_->size() == 0) return;
    const std::string dir = directory_->All(kIndexLimit);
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
      if (in_use == 1 && id > 0 && id <= slots_) {
        const auto* s = reinterpret_cast<const uint8_t*>(table_.data()) + (id - 1) * fmt::kSlotSize;
        if (I32(s + 8) != at)
          Problem("name directory node " + std::to_string(at) + " names object " + std::to_string(id) +
                  ", whose slot does not name it");
      }
      at += 4 + length + fmt::kNodeTailSize;
    }
    if (at != static_cast<int64_t>(dir.size())) Problem("name directory has a torn node at offset " + std::to_string(at));
    for (auto& [node, children] : links)
      for (int32_t child : {children.first, children.second})
        if (child != 0 && !nodes.count(child))
          Problem("name directory node " + std::to_string(node) + " links to " + std::to_string(child) +
                  ", which is not a node");
  }

  const std::string base_;
  const Caps& caps_;
  const bool keep_objects_;
  StoreCheckResult result_;
  store_codec::Geometry g_{};
  std::unique_ptr<File> clusters_, ids_, deleted_, directory_;
  std::unique_ptr<WindowReader> reader_;
  std::vector<Mark> mark_array_;
  std::unordered_map<int64_t, Mark> mark_map_;
  std::string table_;  // the id table's bytes
  int64_t slots_ = 0;
  std::set<int32_t> deleted_slots_;
};

StoreCheckResult CheckFolder(const std::string& folder, const Caps& caps, bool keep_objects) {
  return FolderCheck(folder, caps, keep_objects).Run();
}

// The pending change's intent record of `knowledge` ("<root>knowledge"), if any of ours.
std::optional<store_codec::Intent> IntentOf(const std::string& knowledge) {
  const std::string path = knowledge + "/" + fmt::kIntentFile;
  int64_t store_bytes = 0;
  for (const char* name : fmt::kIntentImageFiles) {
    struct stat st {};
    if (::stat((knowledge + "/" + name).c_str(), &st) == 0) store_bytes += st.st_size;
  }
  std::string bytes;
  if (ReadFileBytes(path, static_cast<size_t>(store_codec::IntentLimit(store_bytes)), bytes) != ReadStatus::kOk)
    return std::nullopt;
  return store_codec::DecodeIntent(bytes);
}

}  // namespace

StoreCheckResult CheckStore(const std::string& folder) { return CheckFolder(folder, Caps{}, true); }

bool ImportPending(const std::string& program_folder) {
  std::string root = program_folder;
  if (!root.empty() && root.back() != '/') root += '/';
  return ::access((root + "knowledge/" + fmt::kIntentFile).c_str(), F_OK) == 0;
}

std::vector<std::string> CheckKnowledge(const std::string& program_folder) {
  std::string root = program_folder;
  if (!root.empty() && root.back() != '/') root += '/';
  return CheckKnowledgeFolder(root + "knowledge", nullptr);
}

namespace {

// Both stores as `caps` has them read, and the links between their records. `completing`: an
// earlier version's new unit (its id, its tree) whose tree the next writer makes list it.
std::vector<std::string> CheckRecords(const std::string& root, const Caps caps[2], KnowledgeCounts* counts,
                                      std::pair<int32_t, int32_t> completing = {0, 0});

}  // namespace

std::vector<std::string> CheckKnowledgeFolder(const std::string& knowledge_folder, KnowledgeCounts* counts) {
  std::string root = knowledge_folder;
  if (!root.empty() && root.back() != '/') root += '/';
  std::vector<std::string> problems;
  // A link planted as the lock file makes every program refuse to write (it is never
  // followed), which would look like a read-only disk.
  struct stat lock {};
  if (::lstat((root + fmt::kStoreLockFile).c_str(), &lock) == 0 && S_ISLNK(lock.st_mode))
    problems.push_back("lock: the store's lock file is a symbolic link, not a file");
  // A pending change is no damage: the next writer puts back what it overwrote and cuts the
  // files back to the lengths its record holds, so the store is judged as it will be then.
  Caps caps[2];
  const auto intent = IntentOf(root.substr(0, root.size() - 1));
  if (intent && intent->add_to_tree != 0) {
    // An earlier version's new unit that reads back whole is kept, its tree made to list it.
    const auto unit = static_cast<int32_t>(intent->lengths[fmt::IntentIdFile(1)] / fmt::kSlotSize + 1);
    std::vector<std::string> kept = CheckRecords(root, caps, counts, {unit, intent->add_to_tree});
    if (kept.empty()) return problems;
  }
  if (intent) {
    for (int store = 0; store < 2; ++store) {
      caps[store].clusters.cap = intent->lengths[fmt::IntentClusterFile(store)];
      caps[store].ids.cap = intent->lengths[fmt::IntentIdFile(store)];
      caps[store].directory.cap = intent->lengths[fmt::IntentDirectoryFile(store)];
    }
    for (const store_codec::Intent::Image& image : intent->images) {
      const int store = image.file < fmt::kIntentFileCount ? image.file / 3 : (image.file - 6) / 2;
      Caps& c = caps[store];
      Overlay* overlays[] = {&c.clusters, &c.ids, &c.directory, &c.deleted, &c.free0};
      const int kind = image.file < fmt::kIntentFileCount ? image.file % 3 : 3 + (image.file - 6) % 2;
      overlays[kind]->images.emplace_back(image.offset, image.bytes);
    }
  }
  for (std::string& p : CheckRecords(root, caps, counts)) problems.push_back(std::move(p));
  return problems;
}

namespace {

std::vector<std::string> CheckRecords(const std::string& root, const Caps caps[2], KnowledgeCounts* counts,
                                      std::pair<int32_t, int32_t> completing) {
  std::vector<std::string> problems;
  StoreCheckResult trees = CheckFolder(root + "trees", caps[0], true);
  StoreCheckResult units = CheckFolder(root + "units", caps[1], true);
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
    } else if ((listed == listed_by.end() || listed->second != tree_id) &&
               std::make_pair(unit_id, tree_id) != completing) {
      problems.push_back("links: unit " + std::to_string(unit_id) + " belongs to tree " + std::to_string(tree_id) +
                         ", which does not list it");
    }
  }
  return problems;
}

}  // namespace

}  // namespace quibrel
