#include "store/StoreRepair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/UniqueFd.h"
#include "base/XFunc.h"
#include "store/KnowledgeTree.h"
#include "store/KnowledgeUnit.h"
#include "store/StoreBackups.h"
#include "store/StoreCheck.h"
#include "store/StoreFormat.h"

namespace quibrel {

namespace fmt = store_format;

namespace {

constexpr char kSource[] = "secondary\\StoreRepair\\StoreRepair";
enum : uint32_t { kLineWrite = 100, kLineRead = 110 };
constexpr char16_t kRecoveredName[] = u"Recovered";
constexpr char16_t kRecoveredDescription[] = u"Units found in the store that no tree listed.";

int32_t I32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
void Put32(std::string& out, size_t at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>(u >> (8 * i));
}
void Append32(std::string& out, int32_t v) {
  out.resize(out.size() + 4);
  Put32(out, out.size() - 4, v);
}

// A whole file, or empty when it is missing, unreadable or past `limit` bytes.
std::string ReadAll(const std::string& path, int64_t limit = INT32_MAX) {
  std::string bytes;
  if (ReadFileBytes(path, static_cast<size_t>(limit), bytes) != ReadStatus::kOk) bytes.clear();
  return bytes;
}

void WriteNew(const std::string& path, const std::string& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) RaiseMessage(kSource, kLineWrite, "Can't write " + path + ": " + std::strerror(errno));
  bool ok = WriteAll(fd.get(), bytes.data(), bytes.size()) && ::fsync(fd.get()) == 0;
  const std::string why = ok ? std::string() : std::strerror(errno);
  ok = fd.Close() && ok;
  if (!ok) RaiseMessage(kSource, kLineWrite, "Can't write " + path + ": " + (why.empty() ? std::strerror(errno) : why));
}

std::string ParentFolder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// What one store folder still holds.
struct Salvage {
  int32_t cluster_size = fmt::kKnowledgeClusterSize;
  int highest_type = fmt::kKnowledgeHighestType;
  int64_t old_slots = 0;
  std::map<int32_t, std::string> objects;  // by id, the record's bytes
};

// Decodes a record; nullptr when the bytes do not hold one.
using Decoder = std::function<std::unique_ptr<XObject>(const std::string& bytes)>;

class Salvager {
 public:
  Salvager(std::string folder, std::string label, Decoder decode, std::vector<std::string>* actions)
      : folder_(std::move(folder)), label_(std::move(label)), decode_(std::move(decode)), actions_(actions) {}

  Salvage Run() {
    ReadGeometry();
    clusters_ = ReadAll(folder_ + "/" + fmt::kClusterFile);
    FreeClusters();
    ReadIdTable();
    ScanForLostRecords();
    return std::move(salvage_);
  }

 private:
  void Say(const std::string& text) { actions_->push_back(label_ + ": " + text); }
  int64_t Payload(int t) const { return static_cast<int64_t>(salvage_.cluster_size) << t; }
  int64_t Stride() const { return fmt::kClusterHeaderSize + Payload(0); }

  void ReadGeometry() {
    const std::string raw = ReadAll(folder_ + "/" + fmt::kGeometryFile, 64);
    if (raw.size() == static_cast<size_t>(fmt::kGeometrySize)) {
      const int32_t c = I32(reinterpret_cast<const uint8_t*>(raw.data()));
      const int h = static_cast<uint8_t>(raw[4]);
      if (c > 0 && h <= 15 && (static_cast<int64_t>(c) << h) <= fmt::kMaxClusterPayload) {
        salvage_.cluster_size = c;
        salvage_.highest_type = h;
        return;
      }
    }
    Say("geometry file " + std::string(fmt::kGeometryFile) + " is damaged; it gets the knowledge stores' geometry (cluster size " +
        std::to_string(fmt::kKnowledgeClusterSize) + ")");
  }

  using Header = fmt::ClusterHeader;
  bool HeaderAt(int64_t at, Header* h) const {
    if (at < 0 || at + fmt::kClusterHeaderSize > static_cast<int64_t>(clusters_.size())) return false;
    if (salvage_.highest_type == 0 && at % Stride() != 0) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(clusters_.data()) + at;
    *h = fmt::DecodeClusterHeader(p);
    return true;
  }

  // The object whose chain starts at `first`, when the whole chain is sound and none of its
  // clusters is already claimed. `chain` gets its clusters.
  bool ReadChain(int64_t first, std::string* bytes, std::vector<int64_t>* chain) const {
    Header h{};
    if (!HeaderAt(first, &h) || h.prev != -1 || h.type > salvage_.highest_type) return false;
    const int type = h.type;
    const int64_t length = h.length;
    if (length < 0 || length > static_cast<int64_t>(clusters_.size())) return false;
    bytes->clear();
    chain->clear();
    std::set<int64_t> seen;
    int64_t at = first, prev = -1;
    while (true) {
      if (!seen.insert(at).second || claimed_.count(at)) return false;
      if (h.type != type || h.prev != prev || h.used > Payload(type)) return false;
      if (at + fmt::kClusterHeaderSize + h.used > static_cast<int64_t>(clusters_.size())) return false;
      if (h.next != -1 && h.used != Payload(type)) return false;
      chain->push_back(at);
      const int64_t take = std::min<int64_t>(h.used, length - static_cast<int64_t>(bytes->size()));
      if (take > 0) bytes->append(clusters_, static_cast<size_t>(at + fmt::kClusterHeaderSize), static_cast<size_t>(take));
      if (h.next == -1) break;
      prev = at;
      at = h.next;
      if (!HeaderAt(at, &h)) return false;
    }
    return static_cast<int64_t>(bytes->size()) == length;
  }

  // Clusters the free lists hold: a lost record is never looked for among them.
  void FreeClusters() {
    for (int t = 0; t <= salvage_.highest_type; ++t) {
      const std::string stack = ReadAll(folder_ + "/" + fmt::kFreeListPrefix + std::to_string(t));
      if (stack.size() < 4) continue;
      const int64_t top = I32(reinterpret_cast<const uint8_t*>(stack.data()));
      for (int64_t at = 4; at <= top && at + 4 <= static_cast<int64_t>(stack.size()); at += 4) {
        int64_t cluster = I32(reinterpret_cast<const uint8_t*>(stack.data()) + at);
        int64_t prev = -2;
        Header h{};
        while (cluster != -1 && HeaderAt(cluster, &h) && (prev == -2 || h.prev == prev) && free_.insert(cluster).second) {
          prev = cluster;
          cluster = h.next;
        }
      }
    }
  }

  void Claim(int32_t id, std::string bytes, const std::vector<int64_t>& chain) {
    for (int64_t c : chain) claimed_.insert(c);
    salvage_.objects[id] = std::move(bytes);
  }

  void ReadIdTable() {
    const std::string table = ReadAll(folder_ + "/" + fmt::kIdTableFile);
    salvage_.old_slots = static_cast<int64_t>(table.size()) / fmt::kSlotSize;
    if (table.size() % fmt::kSlotSize != 0) Say("id table ends in a torn slot, which is dropped");
    struct Candidate {
      int32_t slot;
      int64_t first;
      int32_t record_id;
      std::string bytes;
      std::vector<int64_t> chain;
    };
    std::vector<Candidate> candidates;
    std::map<int64_t, int> named_by;  // first cluster -> how many live slots name it
    for (int64_t k = 1; k <= salvage_.old_slots; ++k) {
      const auto* s = reinterpret_cast<const uint8_t*>(table.data()) + (k - 1) * fmt::kSlotSize;
      const int32_t first = I32(s + fmt::kSlotFirstCluster), state = I32(s + fmt::kSlotState);
      if (state == 0 && first == -1) {
        deleted_.insert(static_cast<int32_t>(k));
        continue;
      }
      Candidate c{static_cast<int32_t>(k), first, 0, {}, {}};
      std::unique_ptr<XObject> record;
      if (ReadChain(first, &c.bytes, &c.chain) && (record = decode_(c.bytes))) {
        c.record_id = record->id;
        named_by[first] += 1;
        candidates.push_back(std::move(c));
      } else {
        Say("object " + std::to_string(k) + " cannot be read through the id table");
      }
    }
    for (Candidate& c : candidates) {
      // Two slots naming one chain: the record's own id decides which slot is right.
      if (named_by[c.first] > 1 && c.record_id != c.slot) {
        Say("object " + std::to_string(c.slot) + " names the clusters of record " + std::to_string(c.record_id) +
            "; that slot is dropped");
        continue;
      }
      if (c.record_id != c.slot) {
        Say("record " + std::to_string(c.slot) + " said it was record " + std::to_string(c.record_id) +
            "; it keeps id " + std::to_string(c.slot));
        Put32(c.bytes, 0, c.slot);
      }
      if (salvage_.objects.count(c.slot)) continue;
      Claim(c.slot, std::move(c.bytes), c.chain);
    }
  }

  // Records whose slots were lost still start a chain of their own in the cluster file.
  void ScanForLostRecords() {
    if (salvage_.highest_type != 0) return;
    const int64_t size = static_cast<int64_t>(clusters_.size());
    std::string bytes;
    std::vector<int64_t> chain;
    for (int64_t at = 0; at + Stride() <= size || at + fmt::kClusterHeaderSize <= size; at += Stride()) {
      if (claimed_.count(at) || free_.count(at)) continue;
      Header h{};
      if (!HeaderAt(at, &h) || h.prev != -1 || h.length <= 0) continue;
      if (!ReadChain(at, &bytes, &chain)) continue;
      std::unique_ptr<XObject> record = decode_(bytes);
      if (!record || record->id <= 0) continue;
      const int32_t id = record->id;
      // A record the id table marks deleted was deleted, not lost.
      if (deleted_.count(id) || salvage_.objects.count(id)) continue;
      Say("record " + std::to_string(id) + " was found at cluster " + std::to_string(at) +
          " without its id-table entry and is kept");
      Claim(id, bytes, chain);
    }
  }

  std::string folder_, label_;
  Decoder decode_;
  std::vector<std::string>* actions_;
  Salvage salvage_;
  std::string clusters_;
  std::set<int64_t> free_, claimed_;
  std::set<int32_t> deleted_;
};

// Writes a fresh, consistent store holding `objects` (by id) and `names` (id -> key).
void WriteStore(const std::string& folder, const Salvage& s, const std::map<int32_t, std::string>& objects,
                const std::map<int32_t, std::string>& names, int32_t last_id) {
  CreateFolderPath(folder);
  const int64_t c = s.cluster_size;
  const int64_t stride = fmt::kClusterHeaderSize + c;
  std::string fs;
  std::map<int32_t, int32_t> first_of;
  for (const auto& [id, bytes] : objects) {
    const int64_t count = std::max<int64_t>(1, (static_cast<int64_t>(bytes.size()) + c - 1) / c);
    const int64_t start = static_cast<int64_t>(fs.size());
    if (start + count * stride > INT32_MAX) RaiseMessage(kSource, kLineWrite, "The rebuilt store would be too large");
    first_of[id] = static_cast<int32_t>(start);
    fs.resize(static_cast<size_t>(start + count * stride), '\0');
    for (int64_t i = 0; i < count; ++i) {
      const int64_t at = start + i * stride;
      const int64_t from = i * c;
      const int64_t used = std::min<int64_t>(c, static_cast<int64_t>(bytes.size()) - from);
      fs[static_cast<size_t>(at)] = static_cast<char>(used & 0xFF);
      fs[static_cast<size_t>(at + 1)] = static_cast<char>(used >> 8);
      fs[static_cast<size_t>(at + 2)] = 0;  // type 0
      Put32(fs, static_cast<size_t>(at + fmt::kHeaderPrev), i == 0 ? -1 : static_cast<int32_t>(at - stride));
      Put32(fs, static_cast<size_t>(at + fmt::kHeaderNext), i + 1 == count ? -1 : static_cast<int32_t>(at + stride));
      Put32(fs, static_cast<size_t>(at + fmt::kHeaderLength), i == 0 ? static_cast<int32_t>(bytes.size()) : 0);
      if (used > 0) std::memcpy(&fs[static_cast<size_t>(at + fmt::kClusterHeaderSize)], bytes.data() + from, static_cast<size_t>(used));
    }
  }

  // A balanced name directory: each range's middle name is the parent of both halves.
  std::vector<std::pair<std::string, int32_t>> sorted;
  for (const auto& [id, name] : names)
    if (objects.count(id)) sorted.emplace_back(name, id);
  std::sort(sorted.begin(), sorted.end());
  std::string directory;
  std::map<int32_t, int32_t> node_of;
  std::function<int32_t(size_t, size_t)> place = [&](size_t lo, size_t hi) -> int32_t {
    if (lo >= hi) return 0;
    const size_t mid = lo + (hi - lo) / 2;
    const auto& [name, id] = sorted[mid];
    const int32_t at = static_cast<int32_t>(directory.size());
    Append32(directory, static_cast<int32_t>(name.size()));
    directory += name;
    const size_t tail = directory.size();
    directory.resize(tail + fmt::kNodeTailSize, '\0');
    Put32(directory, tail + 8, first_of[id]);
    Put32(directory, tail + 12, id);
    Put32(directory, tail + 16, 1);
    node_of[id] = at;
    const int32_t left = place(lo, mid);
    const int32_t right = place(mid + 1, hi);
    Put32(directory, tail, left);
    Put32(directory, tail + 4, right);
    return at;
  };
  // The root must be at offset 0, which the first placed node is.
  place(0, sorted.size());

  std::string table;
  std::string deleted(4, '\0');
  int32_t deleted_count = 0;
  for (int32_t k = 1; k <= last_id; ++k) {
    auto it = first_of.find(k);
    const bool live = it != first_of.end();
    Append32(table, live ? it->second : -1);
    Append32(table, k);
    auto node = node_of.find(k);
    Append32(table, live && node != node_of.end() ? node->second : -1);
    Append32(table, live ? 1 : 0);
    if (!live) {
      Append32(deleted, k);
      ++deleted_count;
    }
  }
  Put32(deleted, 0, deleted_count);

  std::string geometry(fmt::kGeometrySize, '\0');
  Put32(geometry, 0, s.cluster_size);
  geometry[4] = static_cast<char>(s.highest_type);

  // The rebuilt files go to a fresh folder that then trades places with the store's in one rename,
  // so a kill leaves the store either as it was or wholly rebuilt. Files the rebuild does not
  // make (the old store's leftovers) stay behind in the copy kept before the repair; lock files
  // are linked across, so a process waiting on one still waits on the same file.
  const std::string fresh = folder + ".repair";
  std::error_code ec;
  std::filesystem::remove_all(fresh, ec);
  if (::mkdir(fresh.c_str(), 0755) != 0)
    RaiseMessage(kSource, kLineWrite, "Can't create " + fresh + ": " + std::strerror(errno));
  const std::string base = fresh + "/";
  try {
    WriteNew(base + fmt::kClusterFile, fs);
    for (int t = 0; t <= s.highest_type; ++t)
      WriteNew(base + fmt::kFreeListPrefix + std::to_string(t), std::string(4, '\0'));
    WriteNew(base + fmt::kNameDirectoryFile, directory);
    WriteNew(base + fmt::kDeletedIdsFile, deleted);
    WriteNew(base + fmt::kIdTableFile, table);
    WriteNew(base + fmt::kGeometryFile, geometry);
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, "lock") == 0 && entry.is_regular_file(ec))
        ::link(entry.path().c_str(), (base + name).c_str());
    }
    FlushFolder(fresh);
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
      const std::string old = folder + ".old";
      std::filesystem::remove_all(old, ec);
      if (std::rename(folder.c_str(), old.c_str()) != 0 || std::rename(fresh.c_str(), folder.c_str()) != 0)
        RaiseMessage(kSource, kLineWrite, "Can't put the rebuilt store in place of " + folder + ": " + std::strerror(errno));
      std::filesystem::remove_all(old, ec);
    }
  } catch (...) {
    std::filesystem::remove_all(fresh, ec);
    throw;
  }
  FlushFolder(ParentFolder(folder));
  std::filesystem::remove_all(fresh, ec);
}

template <typename Record>
Decoder DecoderOf() {
  return [](const std::string& bytes) -> std::unique_ptr<XObject> {
    auto record = std::make_unique<Record>();
    RecordReader in(bytes);
    if (!record->ReadBase(in) || !record->Read(in)) return nullptr;
    return record;
  };
}

std::string Encode(const XObject& record) {
  RecordWriter out;
  record.WriteBase(out);
  record.Write(out);
  return out.bytes();
}

}  // namespace

RepairReport RepairKnowledge(const std::string& program_folder, std::time_t now) {
  std::string root = program_folder;
  if (!root.empty() && root.back() != '/') root += '/';
  RepairReport report;
  auto say = [&](const std::string& text) { report.actions.push_back(text); };

  StoreBackups backups(root + "knowledge");
  report.saved_copy = backups.CopyBeforeRepair(now);
  say("copied the store to " + backups.backups_folder() + "/" + report.saved_copy);
  const std::vector<std::string> problems = CheckKnowledge(root);
  say("check found " + std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems"));

  const std::string trees_folder = root + "knowledge/trees", units_folder = root + "knowledge/units";
  Salvage trees = Salvager(trees_folder, "trees", DecoderOf<KnowledgeTree>(), &report.actions).Run();
  Salvage units = Salvager(units_folder, "units", DecoderOf<KnowledgeUnit>(), &report.actions).Run();

  std::map<int32_t, KnowledgeTree> tree_records;
  for (const auto& [id, bytes] : trees.objects) {
    auto record = DecoderOf<KnowledgeTree>()(bytes);
    tree_records.emplace(id, static_cast<KnowledgeTree&>(*record));
  }
  std::map<int32_t, KnowledgeUnit> unit_records;
  for (const auto& [id, bytes] : units.objects) {
    auto record = DecoderOf<KnowledgeUnit>()(bytes);
    unit_records.emplace(id, static_cast<KnowledgeUnit&>(*record));
  }

  // Which trees list each unit; the one its record names is its owner when it lists it.
  std::map<int32_t, std::vector<int32_t>> listed_by;
  for (auto& [tree_id, tree] : tree_records)
    for (int32_t unit_id : tree.unit_ids) listed_by[unit_id].push_back(tree_id);
  std::map<int32_t, int32_t> owner;
  for (auto& [unit_id, trees_listing] : listed_by) {
    auto unit = unit_records.find(unit_id);
    if (unit == unit_records.end()) continue;
    const bool own = std::find(trees_listing.begin(), trees_listing.end(), unit->second.tree_id) != trees_listing.end();
    owner[unit_id] = own ? unit->second.tree_id : trees_listing.front();
  }
  std::set<int32_t> changed_trees, changed_units;
  for (auto& [tree_id, tree] : tree_records) {
    VectorXP<int32_t> kept;
    std::set<int32_t> seen;
    for (int32_t unit_id : tree.unit_ids) {
      const std::string entry = "links: tree " + std::to_string(tree_id) + " listed unit " + std::to_string(unit_id);
      if (!unit_records.count(unit_id)) {
        say(entry + ", which could not be found; the entry is removed");
      } else if (owner[unit_id] != tree_id || !seen.insert(unit_id).second) {
        say(entry + ", which tree " + std::to_string(owner[unit_id]) + " lists; the entry is removed");
      } else {
        kept.Append(unit_id);
        continue;
      }
      changed_trees.insert(tree_id);
    }
    tree.unit_ids = kept;
  }

  std::vector<int32_t> unlisted;
  for (auto& [unit_id, unit] : unit_records) {
    if (unit.remaining < 0) {
      say("units: unit " + std::to_string(unit_id) + " needed " + std::to_string(unit.remaining) + " answers; now 0");
      unit.remaining = 0;
      changed_units.insert(unit_id);
    }
    auto it = owner.find(unit_id);
    if (it == owner.end()) {
      unlisted.push_back(unit_id);
    } else if (unit.tree_id != it->second) {
      say("links: unit " + std::to_string(unit_id) + " belonged to tree " + std::to_string(unit.tree_id) +
          ", but tree " + std::to_string(it->second) + " lists it; it now belongs to tree " + std::to_string(it->second));
      unit.tree_id = it->second;
      changed_units.insert(unit_id);
    }
  }

  const int32_t old_trees_last = static_cast<int32_t>(std::max<int64_t>(
      trees.old_slots, tree_records.empty() ? 0 : tree_records.rbegin()->first));
  int32_t trees_last = old_trees_last;
  if (!unlisted.empty()) {
    int32_t recovered_id = 0;
    for (auto& [tree_id, tree] : tree_records)
      if (tree.name == kRecoveredName) recovered_id = tree_id;
    if (recovered_id == 0) {
      KnowledgeTree tree;
      recovered_id = ++trees_last;
      tree.id = recovered_id;
      tree.name = kRecoveredName;
      tree.description = kRecoveredDescription;
      tree_records.emplace(recovered_id, tree);
      say("links: made tree " + std::to_string(recovered_id) + " \"Recovered\" for units no tree listed");
    }
    KnowledgeTree& recovered = tree_records[recovered_id];
    for (int32_t unit_id : unlisted) {
      KnowledgeUnit& unit = unit_records[unit_id];
      say("links: unit " + std::to_string(unit_id) + " was listed by no tree; it now belongs to tree " +
          std::to_string(recovered_id) + " \"Recovered\"");
      unit.tree_id = recovered_id;
      recovered.unit_ids.Append(unit_id);
      changed_units.insert(unit_id);
    }
    uint64_t total = 0;
    for (int32_t unit_id : recovered.unit_ids)
      total += static_cast<uint64_t>(std::max(0, unit_records[unit_id].remaining));
    recovered.remaining_percent = KnowledgeTree::PercentFor(
        static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)), recovered.default_count, recovered.unit_ids.Count());
    changed_trees.insert(recovered_id);
  }

  auto encode_all = [&](auto& records, const std::set<int32_t>& changed, std::map<int32_t, std::string>& objects,
                        std::map<int32_t, std::string>* names, const char* label) {
    std::set<std::string> taken;
    for (auto& [id, record] : records) {
      if (changed.count(id) || !objects.count(id)) objects[id] = Encode(record);
      if (record.key.empty()) continue;
      if (taken.insert(record.key).second) {
        (*names)[id] = record.key;
      } else {
        say(std::string(label) + ": record " + std::to_string(id) + " has the key of an earlier record; it is kept by id only");
      }
    }
  };
  std::map<int32_t, std::string> tree_names, unit_names;
  encode_all(tree_records, changed_trees, trees.objects, &tree_names, "trees");
  encode_all(unit_records, changed_units, units.objects, &unit_names, "units");

  const int32_t units_last = static_cast<int32_t>(std::max<int64_t>(
      units.old_slots, units.objects.empty() ? 0 : units.objects.rbegin()->first));
  WriteStore(trees_folder, trees, trees.objects, tree_names, trees_last);
  WriteStore(units_folder, units, units.objects, unit_names, units_last);
  say("trees: rebuilt with " + std::to_string(trees.objects.size()) + " records");
  say("units: rebuilt with " + std::to_string(units.objects.size()) + " records");
  (void)kLineRead;
  return report;
}

}  // namespace quibrel
