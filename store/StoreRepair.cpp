/*
 * Rebuilds a damaged knowledge store. It saves a copy and runs the check, salvages the "trees" and
 * "units" object stores from their raw cluster files and id tables, mends the links between trees
 * and units, and writes both stores afresh into a staged folder that is exchanged for the live
 * one. A Salvager picks a cluster geometry, reads every id-table slot's chain, then scans for
 * chains no slot names, yielding a Salvage that maps each id to its record bytes. RepairKnowledge
 * decodes those bytes into records, re-links them, re-encodes only the records it changed, and
 * hands the result to WriteStore, then to PutInPlace. Every step appends a line to report.actions,
 * and the report's counts and summary are later derived by matching prefixes and phrases in those
 * lines.
 */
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
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/Refusal.h"
#include "store/KnowledgeTree.h"
#include "store/KnowledgeUnit.h"
#include "store/StoreBackups.h"
#include "store/StoreCheck.h"
#include "store/StoreCodec.h"
#include "store/StoreFormat.h"

namespace quibrel {

namespace fmt = store_format;

namespace {

// kSource and the line codes tag what this code raises or logs: kLineWrite for write refusals and
// the size limit, kLineRead for the full repair log.
constexpr char kSource[] = "secondary\\StoreRepair\\StoreRepair";
enum : uint32_t { kLineWrite = 100, kLineRead = 110 };
constexpr char16_t kRecoveredName[] = u"Recovered";
constexpr char16_t kRecoveredDescription[] = u"Units found in the store that no tree listed.";

using store_codec::GetI32;
// Short wrappers over the codec's 32-bit accessors, so the layout code below stays readable.
int32_t I32(const uint8_t* p) { return GetI32(p); }
void Put32(std::string& out, size_t at, int32_t v) { store_codec::PutI32(out, at, v); }
void Append32(std::string& out, int32_t v) { store_codec::AppendI32(out, v); }

// A whole file, or empty when it is missing, unreadable or past `limit` bytes.
std::string ReadAll(const std::string& path, int64_t limit = INT32_MAX) {
  std::string bytes;
  // Any status other than kOk, including a file over the limit, yields empty bytes, so a half-read
  // file never reaches the salvager; callers treat empty as nothing to salvage.
  if (ReadFileBytes(path, static_cast<size_t>(limit), bytes) != ReadStatus::kOk) bytes.clear();
  return bytes;
}

// Raises a kCannotWrite refusal whose text joins the action, the path and the system's reason for
// `error`, and keeps the error code for the caller.
[[noreturn]] void FailWrite(const std::string& what, const std::string& path, int error) {
  RaiseRefusal(kSource, kLineWrite, Refusal::Kind::kCannotWrite, what + " " + path + ": " + std::strerror(error), error);
}

// A new file holding `bytes`, synced.
void WriteNew(StoreEnv& env, const std::string& path, const std::string& bytes) {
  // An existing path is refused with EEXIST rather than overwritten, and kNoFollow refuses a
  // planted symbolic link; the stage is emptied before writing, so this trips only on something
  // unexpected.
  if (env.KindOf(path) != StoreEnv::Kind::kMissing) FailWrite("Can't write", path, EEXIST);
  std::unique_ptr<StoreFile> file;
  int error = env.Open(path, StoreEnv::kWrite | StoreEnv::kCreate | StoreEnv::kNoFollow, &file);
  // Each step runs only when the previous one returned 0, so the first failure is the one
  // reported.
  if (error == 0) error = file->WriteAt(0, bytes.data(), bytes.size());
  if (error == 0) error = file->Sync();
  if (error != 0) FailWrite("Can't write", path, error);
}

// Trailing slashes are dropped first: "/a/b/" gives "/a", "/a" gives "/", and "b" gives ".".
std::string ParentFolder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// What one store folder still holds.
struct Salvage {
  // Geometry is the one ChooseGeometry settled on. old_slots counts the whole slots of the old id
  // table, so that the rebuilt table covers at least as many ids. Objects holds only records that
  // were read soundly and decoded.
  store_codec::Geometry geometry;
  int64_t old_slots = 0;
  std::map<int32_t, std::string> objects;  // by id, the record's bytes
};

// Decodes a record; nullptr when the bytes do not hold one.
using Decoder = std::function<std::unique_ptr<XObject>(const std::string& bytes)>;

// Single-use: Run reads one store folder and returns what it still holds, adding one labelled line
// to `actions` for every decision it makes.
class Salvager {
 public:
  Salvager(std::string folder, std::string label, Decoder decode, std::vector<std::string>* actions)
      : folder_(std::move(folder)), label_(std::move(label)), decode_(std::move(decode)), actions_(actions) {}

  // The order matters. The geometry must come first, because HeaderAt, the free-list count and the
  // scan stride all read it. Free and claimed clusters must be known before ScanForLostRecords, so
  // that it never takes a cluster that is free or already used.
  Salvage Run() {
    clusters_ = ReadAll(folder_ + "/" + fmt::kClusterFile);
    table_ = ReadAll(folder_ + "/" + fmt::kIdTableFile);
    ChooseGeometry();
    FreeClusters();
    ReadIdTable();
    ScanForLostRecords();
    return std::move(salvage_);
  }

 private:
  // The label prefix, e.g. "units: ", is what RepairKnowledge later counts and filters these lines
  // by.
  void Say(const std::string& text) { actions_->push_back(label_ + ": " + text); }
  const store_codec::Geometry& G() const { return salvage_.geometry; }

  // The geometry file is one small file that a single changed byte makes wrong, while every
  // cluster header still tells where the clusters are: the geometry under which most of the id
  // table's chains read soundly wins, the file's own first among equals.
  void ChooseGeometry() {
    std::string why;
    const std::optional<store_codec::Geometry> stored =
        store_codec::DecodeGeometry(ReadAll(folder_ + "/" + fmt::kGeometryFile, 64), &why);
    // Candidates, without duplicates: the stored geometry, the stored cluster size with one type,
    // and the built-in knowledge geometry; the stride guesses below are added after them.
    std::vector<store_codec::Geometry> candidates;
    auto add = [&](int64_t c, int h) {
      if (!store_codec::GeometryPossible(c, h)) return;
      const store_codec::Geometry g{static_cast<int32_t>(c), h};
      if (std::find(candidates.begin(), candidates.end(), g) == candidates.end()) candidates.push_back(g);
    };
    if (stored) {
      add(stored->cluster_size, stored->highest_type);
      add(stored->cluster_size, 0);
    }
    add(fmt::kKnowledgeClusterSize, fmt::kKnowledgeHighestType);
    // Clusters of one type sit at multiples of their stride, and an object's clusters are
    // usually neighbours: both point at the stride.
    int64_t common = 0;
    // Counts, for each live chain, the distance from its first cluster to its next one; the most
    // frequent distance is a guess at the stride.
    std::map<int64_t, int> steps;
    // Only slots in state 1 whose first cluster is positive are used. E.g. chains starting at 3S,
    // 5S and 8S give gcd S, the stride, so the guessed cluster size is S minus the header size.
    for (int64_t k = 1; k <= Slots(); ++k) {
      const int64_t first = SlotField(k, fmt::kSlotFirstCluster);
      if (SlotField(k, fmt::kSlotState) != 1 || first <= 0) continue;
      common = std::gcd(common, first);
      if (first + fmt::kClusterHeaderSize <= static_cast<int64_t>(clusters_.size())) {
        const int64_t next = store_codec::DecodeHeader(Byte(first)).next;
        if (next > first) steps[next - first] += 1;
      }
    }
    // The guard keeps the guessed cluster size positive; GeometryPossible then rejects any other
    // size that cannot be.
    if (common > fmt::kClusterHeaderSize) add(common - fmt::kClusterHeaderSize, 0);
    int most = 0;
    // The map is ordered and only a strictly larger count replaces the current one, so among tied
    // distances the smallest wins; `common` is reused here to hold it.
    for (const auto& [step, n] : steps)
      if (n > most) most = n, common = step;
    if (most > 0) add(common - fmt::kClusterHeaderSize, 0);

    // Each candidate is scored by how many live slots' chains read soundly and decode under it.
    // salvage_.geometry is set temporarily because ReadChain and HeaderAt read G(). The strict >
    // leaves ties to the earlier candidate, so the stored file's own geometry wins among equals.
    size_t best = 0;
    int64_t best_score = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
      salvage_.geometry = candidates[i];
      int64_t score = 0;
      std::string bytes;
      std::vector<int64_t> chain;
      for (int64_t k = 1; k <= Slots(); ++k)
        if (SlotField(k, fmt::kSlotState) == 1 && ReadChain(SlotField(k, fmt::kSlotFirstCluster), &bytes, &chain) &&
            decode_(bytes))
          ++score;
      if (score > best_score) best_score = score, best = i;
    }
    salvage_.geometry = candidates.at(best);
    // Both messages contain "the clusters show cluster size", which RepairKnowledge counts as
    // geometry_mended; the second also starts with "geometry" and so reaches the summary.
    if (!stored) {
      Say(why + "; the clusters show cluster size " + std::to_string(G().cluster_size));
    } else if (*stored != G()) {
      Say("geometry file said cluster size " + std::to_string(stored->cluster_size) + ", highest type " +
          std::to_string(stored->highest_type) + "; the clusters show cluster size " + std::to_string(G().cluster_size) +
          ", highest type " + std::to_string(G().highest_type));
    }
  }

  // Integer division ignores a torn final slot; slots are numbered from 1, and that number is the
  // object's id.
  int64_t Slots() const { return static_cast<int64_t>(table_.size()) / fmt::kSlotSize; }
  int32_t SlotField(int64_t k, int field) const {
    return store_codec::GetI32(table_, static_cast<size_t>((k - 1) * fmt::kSlotSize + field));
  }
  const uint8_t* Byte(int64_t at) const { return reinterpret_cast<const uint8_t*>(clusters_.data()) + at; }

  using Header = fmt::ClusterHeader;
  bool HeaderAt(int64_t at, Header* h) const {
    // Headers must lie wholly inside the cluster file. With one type, every cluster sits on a
    // multiple of the stride, so any other offset is refused; with several types, the alignment
    // check is skipped.
    if (at < 0 || at + fmt::kClusterHeaderSize > static_cast<int64_t>(clusters_.size())) return false;
    if (G().highest_type == 0 && at % G().Stride() != 0) return false;
    *h = store_codec::DecodeHeader(Byte(at));
    return true;
  }

  // The object whose chain starts at `first`, when the whole chain is sound and none of its
  // clusters is already claimed. `chain` gets its clusters.
  bool ReadChain(int64_t first, std::string* bytes, std::vector<int64_t>* chain) const {
    // `seen` stops a chain that loops back on itself, and claimed_ stops one that runs into a kept
    // record's clusters, so no cluster ends up in two kept records.
    std::set<int64_t> seen;
    const int64_t size = static_cast<int64_t>(clusters_.size());
    store_codec::Chain walked = store_codec::WalkChain(
        G(), size, first, true, [&](int64_t at, Header* h) { return HeaderAt(at, h); },
        [&](int64_t at, size_t) { return Byte(at + fmt::kClusterHeaderSize); },
        [&](int64_t at) -> std::string {
          // Either way the record is not read; stopping at once keeps the walk short.
          return !seen.insert(at).second || claimed_.count(at) ? "chain loops or is claimed" : "";
        });
    // An unsound walk leaves `bytes` and `chain` as they were; callers use them only when this
    // returns true.
    if (!walked.sound()) return false;
    *bytes = std::move(walked.bytes);
    *chain = std::move(walked.clusters);
    return true;
  }

  // Clusters the free lists hold: a lost record is never looked for among them.
  void FreeClusters() {
    // One free stack per type from 0 to highest_type; a stack that is missing or will not decode
    // is skipped.
    for (int t = 0; t <= G().highest_type; ++t) {
      const std::string stack = ReadAll(folder_ + "/" + fmt::kFreeListPrefix + std::to_string(t));
      const std::optional<std::vector<int32_t>> entries = store_codec::DecodeFreeStack(stack);
      if (!entries) continue;
      for (int64_t cluster : *entries) {
        int64_t prev = -2;
        Header h{};
        // Follows each entry's next links while every header reads and its prev names the cluster
        // before it. The -2 start skips the prev check on the first cluster. It stops at -1, at a
        // mismatch, or at a cluster already collected, which also ends loops.
        while (cluster != -1 && HeaderAt(cluster, &h) && (prev == -2 || h.prev == prev) && free_.insert(cluster).second) {
          prev = cluster;
          cluster = h.next;
        }
      }
    }
  }

  // Overwrites any bytes already kept for `id`, so callers check objects first; marking the chain
  // claimed keeps later walks off these clusters.
  void Claim(int32_t id, std::string bytes, const std::vector<int64_t>& chain) {
    for (int64_t c : chain) claimed_.insert(c);
    salvage_.objects[id] = std::move(bytes);
  }

  void ReadIdTable() {
    const std::string& table = table_;
    // Every slot of the old table is walked. A slot in state 0 whose first cluster is -1 is a
    // deleted id and is remembered so that the scan does not bring it back.
    salvage_.old_slots = Slots();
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
      // claimed_ is still empty here, so two slots naming one chain both read it; named_by counts
      // such sharing for the pass below.
      if (ReadChain(first, &c.bytes, &c.chain) && (record = decode_(c.bytes))) {
        c.record_id = record->id;
        named_by[first] += 1;
        candidates.push_back(std::move(c));
      } else {
        // The phrase "cannot be read" is counted into the report as the store's unreadable
        // records.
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
        // The slot wins over the record's own id: the record's first four bytes are rewritten to
        // the slot number, so the rebuilt table and the record agree.
        Put32(c.bytes, 0, c.slot);
      }
      if (salvage_.objects.count(c.slot)) continue;
      Claim(c.slot, std::move(c.bytes), c.chain);
    }
  }

  // Records whose slots were lost still start a chain of their own in the cluster file.
  void ScanForLostRecords() {
    // Only possible with one cluster type, where every cluster boundary is a multiple of the
    // stride.
    if (G().highest_type != 0) return;
    const int64_t size = static_cast<int64_t>(clusters_.size());
    std::string bytes;
    std::vector<int64_t> chain;
    for (int64_t at = 0; at + fmt::kClusterHeaderSize <= size; at += G().Stride()) {
      if (claimed_.count(at) || free_.count(at)) continue;
      Header h{};
      // A chain starts at a header whose prev is -1 and whose length is positive; any other
      // cluster is the middle of a chain or unused.
      if (!HeaderAt(at, &h) || h.prev != -1 || h.length <= 0) continue;
      if (!ReadChain(at, &bytes, &chain)) continue;
      std::unique_ptr<XObject> record = decode_(bytes);
      // Records with a non-positive id cannot be given a slot and are left behind.
      if (!record || record->id <= 0) continue;
      const int32_t id = record->id;
      // A record the id table marks deleted was deleted, not lost.
      if (deleted_.count(id) || salvage_.objects.count(id)) continue;
      // "without its id-table entry" is the phrase counted into the report as records found.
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
  std::string table_;
  // free_ only keeps the scan away from free clusters; claimed_ also makes ReadChain refuse any
  // chain that touches a kept record.
  std::set<int64_t> free_, claimed_;
  std::set<int32_t> deleted_;
};

// Writes a fresh, consistent store holding `objects` (by id) and `names` (id -> key).
void WriteStore(StoreEnv& env, const std::string& folder, const Salvage& s, const std::map<int32_t, std::string>& objects,
                const std::map<int32_t, std::string>& names, int32_t last_id) {
  // Objects are laid out in ascending id order, each as ceil(size / c) consecutive clusters and at
  // least one even when empty. E.g. with c = 100, a 250-byte record takes 3 clusters at start,
  // start + stride and start + 2 × stride, using 100, 100 and 50 bytes.
  const int64_t c = s.geometry.cluster_size;
  const int64_t stride = fmt::kClusterHeaderSize + c;
  std::string fs;
  std::map<int32_t, int32_t> first_of;
  for (const auto& [id, bytes] : objects) {
    const int64_t count = std::max<int64_t>(1, (static_cast<int64_t>(bytes.size()) + c - 1) / c);
    const int64_t start = static_cast<int64_t>(fs.size());
    // Cluster offsets are stored as int32, so the whole file must stay within INT32_MAX.
    if (start + count * stride > INT32_MAX) RaiseMessage(kSource, kLineWrite, "The rebuilt store would be too large");
    first_of[id] = static_cast<int32_t>(start);
    fs.resize(static_cast<size_t>(start + count * stride), '\0');
    for (int64_t i = 0; i < count; ++i) {
      const int64_t at = start + i * stride;
      const int64_t from = i * c;
      const int64_t used = std::min<int64_t>(c, static_cast<int64_t>(bytes.size()) - from);
      // Each header holds: the bytes used in this cluster as two little-endian bytes, the type,
      // the prev and next offsets (-1 at either end), and the record's whole length on its first
      // cluster only.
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
  // Only ids that are still kept get a name. Pairs are sorted by (name, id) so the tree below is
  // ordered by name.
  for (const auto& [id, name] : names)
    if (objects.count(id)) sorted.emplace_back(name, id);
  std::sort(sorted.begin(), sorted.end());
  std::string directory;
  std::map<int32_t, int32_t> node_of;
  // Nodes are written in preorder: name length, name bytes, then a tail with left child, right
  // child, first cluster, id and 1. E.g. names a < b < c give b at offset 0, then a, then c.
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
    // A child's offset is known only once it has been placed, so both child offsets are patched in
    // after the recursion; 0 means no child, which cannot be confused with a real child because
    // offset 0 is the root.
    const int32_t left = place(lo, mid);
    const int32_t right = place(mid + 1, hi);
    Put32(directory, tail, left);
    Put32(directory, tail + 4, right);
    return at;
  };
  // The root must be at offset 0, which the first placed node is.
  place(0, sorted.size());

  // One slot per id from 1 to last_id: first cluster or -1, the id, directory node or -1, and
  // state 1 for live or 0 for missing. Missing ids go to the deleted list, whose first four bytes
  // hold the count, e.g. last_id 5 with ids {1, 2, 4} gives count 2, then 3 and 5.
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

  // Every cluster is rebuilt as type 0, so the geometry names no larger type: the store then
  // keeps one stride and the checker can find each cluster on its boundary.
  const std::string geometry = store_codec::EncodeGeometry({s.geometry.cluster_size, 0});

  // Into a new folder that becomes the store only once both stores are whole (see
  // RepairKnowledge).
  if (const int error = env.MakeFolder(folder); error != 0) FailWrite("Can't create", folder, error);
  const std::string base = folder + "/";
  WriteNew(env, base + fmt::kClusterFile, fs);
  // Only type 0 exists in the rebuilt store, and every cluster holds a record, so its single free
  // stack is written empty.
  for (int t = 0; t <= 0; ++t) WriteNew(env, base + fmt::kFreeListPrefix + std::to_string(t), std::string(4, '\0'));
  WriteNew(env, base + fmt::kNameDirectoryFile, directory);
  WriteNew(env, base + fmt::kDeletedIdsFile, deleted);
  WriteNew(env, base + fmt::kIdTableFile, table);
  WriteNew(env, base + fmt::kGeometryFile, geometry);
  // Syncing the folder makes the new entries durable before PutInPlace exchanges anything.
  if (const int error = env.SyncFolder(folder); error != 0) FailWrite("Can't flush", folder, error);
}

// Puts the rebuilt knowledge folder `fresh` in place of `knowledge` in one step: a kill or a
// failure leaves the store either as it was or wholly rebuilt, never trees of one and units of
// the other. Files the rebuild does not make (a pending change's record, which would name
// clusters that no longer exist) stay behind in the copy kept before the repair; the lock
// files are linked across, so a program waiting on one still waits on the same file.
void PutInPlace(StoreEnv& env, const std::string& fresh, const std::string& knowledge) {
  std::vector<std::string> names;
  env.List(knowledge, &names);
  int error = 0;
  // Only names ending in "lock" that are regular files are linked, so a symbolic link is left
  // behind. A failed link aborts before the exchange, leaving the live store untouched.
  for (const std::string& name : names)
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, "lock") == 0 &&
        env.KindOf(knowledge + "/" + name) == StoreEnv::Kind::kFile &&
        (error = env.Link(knowledge + "/" + name, fresh + "/" + name)) != 0)
      FailWrite("Can't link", knowledge + "/" + name, error);
  if ((error = env.SyncFolder(fresh)) != 0) FailWrite("Can't flush", fresh, error);
  // After the exchange, `fresh` names the old store inside the stage, and RepairKnowledge removes
  // it along with the stage.
  error = env.Exchange(fresh, knowledge);
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    // A file system without an exchange: two renames, the old store put back if the second fails.
    const std::string old = fresh + ".old";
    env.RemoveAll(old);
    error = env.Rename(knowledge, old);
    // Between the two renames the store path is briefly missing; if the second rename fails, the
    // old folder is renamed back and that error is reported.
    if (error == 0 && (error = env.Rename(fresh, knowledge)) != 0) env.Rename(old, knowledge);
    if (error == 0) env.RemoveAll(old);
  }
  if (error != 0) FailWrite("Can't put the rebuilt store in place of", knowledge, error);
  // Reported done only once the exchange is durable.
  if ((error = env.SyncFolder(ParentFolder(knowledge))) != 0) FailWrite("Can't flush", ParentFolder(knowledge), error);
}

template <typename Record>
Decoder DecoderOf() {
  // ReadBase and then Read must both succeed, otherwise nullptr; the lambda captures nothing, so
  // every call builds an independent decoder.
  return [](const std::string& bytes) -> std::unique_ptr<XObject> {
    auto record = std::make_unique<Record>();
    RecordReader in(bytes);
    if (!record->ReadBase(in) || !record->Read(in)) return nullptr;
    return record;
  };
}

// Writes in the same order DecoderOf reads: the base part, then the record's own fields.
std::string Encode(const XObject& record) {
  RecordWriter out;
  record.WriteBase(out);
  record.Write(out);
  return out.bytes();
}

}  // namespace

RepairReport RepairKnowledge(const std::string& program_folder, std::time_t now, StoreEnv& env) {
  std::string root = program_folder;
  if (!root.empty() && root.back() != '/') root += '/';
  RepairReport report;
  auto say = [&](const std::string& text) { report.actions.push_back(text); };

  // The copy is made before anything else is touched; the copy line and the check line are always
  // the first two actions, and the summary relies on that.
  StoreBackups backups(root + "knowledge", env);
  report.saved_copy = backups.CopyBeforeRepair(now);
  say("copied the store to " + backups.backups_folder() + "/" + report.saved_copy);
  const std::vector<std::string> problems = CheckKnowledge(root);
  say("check found " + std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems"));

  const std::string lock_path = root + "knowledge/" + fmt::kStoreLockFile;
  struct stat lock {};
  // A lock file that is a symbolic link is removed here, so PutInPlace does not link it across;
  // the "lock: " prefix sets lock_replaced.
  if (::lstat(lock_path.c_str(), &lock) == 0 && S_ISLNK(lock.st_mode) && env.Remove(lock_path) == 0)
    say("lock: the lock file was a symbolic link; it is removed and made again as a file");
  const std::string trees_folder = root + "knowledge/trees", units_folder = root + "knowledge/units";
  // The two stores are salvaged independently; their link consistency is only mended below.
  Salvage trees = Salvager(trees_folder, "trees", DecoderOf<KnowledgeTree>(), &report.actions).Run();
  Salvage units = Salvager(units_folder, "units", DecoderOf<KnowledgeUnit>(), &report.actions).Run();

  std::map<int32_t, KnowledgeTree> tree_records;
  // The bytes kept here were decoded by this same decoder during salvage, which is why the cast to
  // the concrete record type is used.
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
  // Ownership. A unit listed by its own tree belongs to that tree; otherwise it belongs to the
  // first tree listing it, which is the lowest id because trees are visited in ascending order.
  // E.g. unit 7 naming tree 3 and listed by trees 2 and 5 goes to tree 2.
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
  std::set<int32_t> regained;  // trees that list units again
  for (auto& [unit_id, unit] : unit_records) {
    // A negative remaining count is clamped to 0 and the unit is re-encoded.
    if (unit.remaining < 0) {
      say("units: unit " + std::to_string(unit_id) + " needed " + std::to_string(unit.remaining) + " answers; now 0");
      unit.remaining = 0;
      changed_units.insert(unit_id);
    }
    auto it = owner.find(unit_id);
    auto own = tree_records.find(unit.tree_id);
    if (it == owner.end() && own != tree_records.end()) {
      // The unit's own record names its tree: a list cut short loses no unit that still reads.
      say("links: unit " + std::to_string(unit_id) + " was listed by no tree; its own tree " +
          std::to_string(unit.tree_id) + " lists it again");
      own->second.unit_ids.Append(unit_id);
      changed_trees.insert(unit.tree_id);
      regained.insert(unit.tree_id);
    } else if (it == owner.end()) {
      unlisted.push_back(unit_id);
    } else if (unit.tree_id != it->second) {
      say("links: unit " + std::to_string(unit_id) + " belonged to tree " + std::to_string(unit.tree_id) +
          ", but tree " + std::to_string(it->second) + " lists it; it now belongs to tree " + std::to_string(it->second));
      unit.tree_id = it->second;
      changed_units.insert(unit_id);
    }
  }

  // The highest id in use is the larger of the old slot count and the highest kept tree id, so a
  // new tree never reuses an id, e.g. 12 slots with trees up to 10 give "Recovered" id 13.
  const int32_t old_trees_last = static_cast<int32_t>(std::max<int64_t>(
      trees.old_slots, tree_records.empty() ? 0 : tree_records.rbegin()->first));
  int32_t trees_last = old_trees_last;
  if (!unlisted.empty()) {
    int32_t recovered_id = 0;
    // An existing tree named "Recovered" is reused; when several carry that name, the last one
    // visited, with the highest id, is used.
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
    regained.insert(recovered_id);
    changed_trees.insert(recovered_id);
  }
  // Only trees that gained units get their remaining_percent recomputed, from the sum of their
  // units' non-negative remaining counts, capped at UINT32_MAX.
  for (int32_t tree_id : regained) {
    KnowledgeTree& tree = tree_records[tree_id];
    uint64_t total = 0;
    for (int32_t unit_id : tree.unit_ids) total += static_cast<uint64_t>(std::max(0, unit_records[unit_id].remaining));
    tree.remaining_percent = KnowledgeTree::PercentFor(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)),
                                                       tree.default_count, tree.unit_ids.Count());
  }

  auto encode_all = [&](auto& records, const std::set<int32_t>& changed, std::map<int32_t, std::string>& objects,
                        std::map<int32_t, std::string>* names, const char* label) {
    std::set<std::string> taken;
    for (auto& [id, record] : records) {
      // Only changed or newly made records are encoded again; all others keep their salvaged bytes
      // exactly. A key already taken by a lower id is left out of the name directory, and that
      // record stays reachable by id only.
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
  // Staged beside the store, so the exchange is one rename on one file system.
  const std::string stage = root + ".knowledge-repair", fresh = stage + "/knowledge";
  env.RemoveAll(stage);
  if (const int error = env.MakeFolder(stage); error != 0) FailWrite("Can't create", stage, error);
  try {
    if (const int error = env.MakeFolder(fresh); error != 0) FailWrite("Can't create", fresh, error);
    WriteStore(env, fresh + "/trees", trees, trees.objects, tree_names, trees_last);
    WriteStore(env, fresh + "/units", units, units.objects, unit_names, units_last);
    PutInPlace(env, fresh, root + "knowledge");
  } catch (...) {
    env.RemoveAll(stage);
    throw;
  }
  env.RemoveAll(stage);
  say("trees: rebuilt with " + std::to_string(trees.objects.size()) + " records");
  say("units: rebuilt with " + std::to_string(units.objects.size()) + " records");

  // The per-record lines can run to thousands: they go to the error log, and the summary
  // keeps to what a user acts on.
  std::string all = "Repair of " + root + "knowledge:";
  for (const std::string& line : report.actions) all += "\n" + line;
  // Every action line goes to the error log; the summary below keeps only the lines a user acts
  // on.
  LogErrorOrStderr(kSource, kLineRead, all);
  // Counts the lines that start with `prefix` and contain `part`, where an empty part matches
  // every line with that prefix. These counts depend on the exact wording of the messages above,
  // so a change of wording there must be matched here.
  auto count = [&](const std::string& prefix, const std::string& part) {
    size_t n = 0;
    for (const std::string& line : report.actions)
      if (line.rfind(prefix, 0) == 0 && line.find(part) != std::string::npos) ++n;
    return n;
  };
  report.lock_replaced = count("lock: ", "") > 0;
  for (auto [label, salvage, outcome] : {std::tuple<const char*, const Salvage*, RepairReport::StoreOutcome*>{
                                             "trees", &trees, &report.trees},
                                         {"units", &units, &report.units}}) {
    outcome->kept = salvage->objects.size();
    outcome->found = count(std::string(label) + ": ", "without its id-table entry");
    outcome->unreadable = count(std::string(label) + ": ", "cannot be read");
    outcome->geometry_mended = count(std::string(label) + ": ", "the clusters show cluster size") > 0;
  }
  // Every "links: " line counts, including the one announcing the new "Recovered" tree.
  report.links_mended = count("links: ", "");
  report.units_back_in_own_tree = count("links: ", "lists it again");
  report.units_recovered = count("links: ", "listed by no tree; it now belongs");

  auto& summary = report.summary;
  // Always the copy line and the check line, pushed before either Salvager runs.
  summary.push_back(report.actions.at(0));
  summary.push_back(report.actions.at(1));
  for (const std::string& line : report.actions)
    if (line.find(": geometry") != std::string::npos || line.rfind("lock: ", 0) == 0) summary.push_back(line);
  for (const auto& [label, outcome] : {std::pair<const char*, const RepairReport::StoreOutcome*>{"trees", &report.trees},
                                       {"units", &report.units}}) {
    std::string line = std::string(label) + ": " + std::to_string(outcome->kept) + " records kept";
    if (outcome->found > 0) line += ", " + std::to_string(outcome->found) + " of them found without their id-table entries";
    if (outcome->unreadable > 0)
      line += "; " + std::to_string(outcome->unreadable) + " could not be read and stay only in the copy";
    summary.push_back(line);
  }
  if (report.links_mended > 0)
    summary.push_back("links: " + std::to_string(report.links_mended) + " mended (" +
                      std::to_string(report.units_back_in_own_tree) + " units back in their own trees, " +
                      std::to_string(report.units_recovered) + " in \"Recovered\")");
  summary.push_back("each change is listed in the error log");
  summary.push_back("backups: \"quibrel-store backups\" lists the copies, \"quibrel-store restore NAME\" puts one back");
  return report;
}

}  // namespace quibrel
