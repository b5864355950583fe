#include "store/StoreTransaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <optional>
#include <set>

#include "base/ErrorLog.h"
#include "base/Refusal.h"
#include "base/SourceIds.h"
#include "store/StoreCodec.h"
#include "store/StoreEnv.h"
#include "store/StoreFormat.h"
#include "store/XFileSystem.h"

namespace quibrel {

namespace fmt = store_format;

namespace {

enum : uint32_t { kLineBegin = 100, kLineUndo = 101, kLineRemove = 102 };

[[noreturn]] void Fail(uint32_t line, const std::string& what, const std::string& path, int error) {
  const std::string why = std::strerror(error);
  RaiseSystemCode(source::kDBTeacher, line, what + ": " + path + ": " + why, 21, what + ": " + why, error);
}

// Copies of the bytes a change will overwrite in place, read through the env. Each region is
// copied once; regions past a file's end hold nothing to put back.
class Images {
 public:
  Images(StoreEnv& env, const std::string& knowledge, store_codec::Intent& intent)
      : env_(env), knowledge_(knowledge), intent_(intent) {}

  // Up to n bytes at `offset` of image file `file` as they are now; what was read.
  std::string Add(int file, int64_t offset, int64_t n) {
    StoreFile* f = Open(file);
    const int64_t size = f->Size();
    if (offset < 0 || offset >= size || n <= 0 || !seen_.insert({file, offset}).second) return {};
    std::string bytes(static_cast<size_t>(std::min(n, size - offset)), '\0');
    if (f->ReadAt(offset, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
      Fail(kLineBegin, "Cannot start the change", Path(file), errno != 0 ? errno : EIO);
    intent_.images.push_back({file, offset, bytes});
    return bytes;
  }

  // Record `id`'s slot and every cluster of its chain as they are now. A chain that leaves the
  // file or loops ends the walk: such a store was refused by the check before any write.
  void Rewritten(int store, const XFileSystem& fs, int32_t id) {
    const std::string slot = Slot(store, id);
    if (slot.size() != fmt::kSlotSize) return;
    const int file = fmt::IntentClusterFile(store);
    const int64_t end = Open(file)->Size();
    const int64_t smallest = fmt::kClusterHeaderSize + static_cast<int64_t>(fs.cluster_size());
    int64_t at = store_codec::GetI32(slot, fmt::kSlotFirstCluster);
    for (int64_t steps = 0; at >= 0 && at < end && steps <= end / smallest; ++steps) {
      uint8_t header[fmt::kClusterHeaderSize];
      if (Open(file)->ReadAt(at, header, sizeof header) != fmt::kClusterHeaderSize) break;
      const fmt::ClusterHeader h = store_codec::DecodeHeader(header);
      if (h.type > fs.highest_type()) break;
      const int64_t size = fmt::kClusterHeaderSize + (int64_t{fs.cluster_size()} << h.type);
      if (at + size > end || Add(file, at, size).empty()) break;
      at = h.next;
    }
  }

  // What deleting `ids` writes: their slots (and the name directory, should one have a name),
  // the deleted-id list's count and the entries after it, the free stack's top and the entries
  // above it. One entry of each per id at most.
  void Deleted(int store, const std::vector<int32_t>& ids) {
    if (ids.empty()) return;
    bool named = false;
    for (int32_t id : ids) {
      const std::string slot = Slot(store, id);
      named = named || (slot.size() == fmt::kSlotSize && store_codec::GetI32(slot, fmt::kSlotNode) != -1);
    }
    if (named) Add(fmt::IntentDirectoryFile(store), 0, Open(fmt::IntentDirectoryFile(store))->Size());
    const int64_t n = 4 * static_cast<int64_t>(ids.size());
    const std::string count = Add(fmt::IntentDeletedFile(store), 0, 4);
    if (count.size() == 4) Add(fmt::IntentDeletedFile(store), 4 + 4 * int64_t{store_codec::GetI32(count, 0)}, n);
    const std::string top = Add(fmt::IntentFreeFile(store), 0, 4);
    if (top.size() == 4) Add(fmt::IntentFreeFile(store), int64_t{store_codec::GetI32(top, 0)} + 4, n);
  }

 private:
  std::string Path(int file) const { return knowledge_ + "/" + fmt::kIntentImageFiles[file]; }
  StoreFile* Open(int file) {
    std::unique_ptr<StoreFile>& f = files_[file];
    if (!f) {
      if (const int error = env_.Open(Path(file), StoreEnv::kRead | StoreEnv::kNoFollow, &f); error != 0)
        Fail(kLineBegin, "Cannot start the change", Path(file), error);
    }
    return f.get();
  }
  std::string Slot(int store, int32_t id) {
    if (id <= 0) return {};
    const int64_t at = static_cast<int64_t>(id - 1) * fmt::kSlotSize;
    std::string slot = Add(fmt::IntentIdFile(store), at, fmt::kSlotSize);
    if (slot.empty()) {
      // Copied already (a record declared twice): read it again for its fields.
      slot.resize(fmt::kSlotSize);
      if (Open(fmt::IntentIdFile(store))->ReadAt(at, slot.data(), slot.size()) != fmt::kSlotSize) slot.clear();
    }
    return slot;
  }

  StoreEnv& env_;
  const std::string& knowledge_;
  store_codec::Intent& intent_;
  std::unique_ptr<StoreFile> files_[fmt::kIntentImageFileCount];
  std::set<std::pair<int, int64_t>> seen_;
};

}  // namespace

StoreTransaction::StoreTransaction(StoreEnv& env, std::string knowledge, XFileSystem& trees, XFileSystem& units,
                                   const Changes& changes, std::function<void()> after_undo, const int64_t* lengths)
    : env_(env), knowledge_(std::move(knowledge)), trees_(trees), units_(units), after_undo_(std::move(after_undo)) {
  store_codec::Intent intent;
  for (int i = 0; i < fmt::kIntentFileCount; ++i)
    intent.lengths[i] = lengths ? lengths[i] : env_.SizeOf(knowledge_ + "/" + fmt::kIntentFiles[i]);
  for (int store = 0; store < 2; ++store)
    last_id_[store] = static_cast<int32_t>(intent.lengths[fmt::IntentIdFile(store)] / fmt::kSlotSize);
  {
    Images images(env_, knowledge_, intent);
    for (int32_t id : changes.rewritten_trees) images.Rewritten(0, trees_, id);
    for (int32_t id : changes.rewritten_units) images.Rewritten(1, units_, id);
    images.Deleted(0, changes.deleted_trees);
    images.Deleted(1, changes.deleted_units);
  }
  for (const auto* ids : {&changes.rewritten_trees, &changes.deleted_trees})
    declared_[0].insert(declared_[0].end(), ids->begin(), ids->end());
  for (const auto* ids : {&changes.rewritten_units, &changes.deleted_units})
    declared_[1].insert(declared_[1].end(), ids->begin(), ids->end());
  for (std::vector<int32_t>& ids : declared_) std::sort(ids.begin(), ids.end());
  // A change that only appends keeps the layout earlier versions gave imports, so that they
  // undo it alike.
  const std::string record = store_codec::EncodeIntent(intent);
  // Durable, name included, before the first write it covers: a power loss must never keep a
  // write whose undo it forgets.
  if (const int error = env_.WriteWholeFile(knowledge_ + "/" + fmt::kIntentFile, record); error != 0)
    Fail(kLineBegin, "Cannot start the change", knowledge_, error);
  trees_.set_append_only(true);
  units_.set_append_only(true);
}

bool StoreTransaction::Covers(int store, int32_t id) const {
  return id > last_id_[store] || std::binary_search(declared_[store].begin(), declared_[store].end(), id);
}

StoreTransaction::~StoreTransaction() {
  trees_.set_append_only(false);
  units_.set_append_only(false);
  if (done_) return;
  // Nothing of a failed change stays (a full disk has room for putting bytes back and cutting
  // files short); an undo that fails here is finished by the next writer.
  try {
    Undo(env_, knowledge_, Read(env_, knowledge_));
  } catch (const std::exception&) {
  }
  if (after_undo_) {
    try {
      after_undo_();
    } catch (const std::exception&) {
    }
  }
}

void StoreTransaction::Commit() {
  // The change is durable before its record goes: a power loss after the removal would
  // otherwise keep neither the change nor its undo.
  trees_.Sync();
  units_.Sync();
  trees_.set_append_only(false);
  units_.set_append_only(false);
  RemoveRecord(env_, knowledge_);
  done_ = true;
}

StoreTransaction::Pending StoreTransaction::Read(StoreEnv& env, const std::string& knowledge) {
  Pending pending;
  const std::string path = knowledge + "/" + fmt::kIntentFile;
  if (!env.Exists(path)) return pending;
  pending.present = true;
  int64_t store_bytes = 0;
  for (const char* name : fmt::kIntentImageFiles) store_bytes += env.SizeOf(knowledge + "/" + name);
  std::string bytes;
  {
    std::unique_ptr<StoreFile> file;
    if (env.Open(path, StoreEnv::kRead | StoreEnv::kNoFollow, &file) != 0) return pending;
    const int64_t size = file->Size();
    if (size < 0 || size > store_codec::IntentLimit(store_bytes)) return pending;
    bytes.resize(static_cast<size_t>(size));
    if (file->ReadAt(0, bytes.data(), bytes.size()) != size) return pending;
  }
  std::optional<store_codec::Intent> intent = store_codec::DecodeIntent(bytes);
  if (!intent) return pending;
  pending.valid = true;
  for (int i = 0; i < fmt::kIntentFileCount; ++i) pending.lengths[i] = intent->lengths[i];
  pending.legacy_tree = intent->add_to_tree;
  for (store_codec::Intent::Image& image : intent->images)
    pending.images.push_back({image.file, image.offset, std::move(image.bytes)});
  return pending;
}

void StoreTransaction::Undo(StoreEnv& env, const std::string& knowledge, const Pending& pending) {
  if (!pending.present) return;
  if (pending.valid) {
    for (const Pending::Image& image : pending.images) {
      const std::string path = knowledge + "/" + fmt::kIntentImageFiles[image.file];
      std::unique_ptr<StoreFile> file;
      int error = env.Open(path, StoreEnv::kWrite | StoreEnv::kNoFollow, &file);
      if (error == 0) error = file->WriteAt(image.offset, image.bytes.data(), image.bytes.size());
      // Put back before the record goes: a kill after the removal must not find them undone.
      if (error == 0) error = file->Sync();
      if (error != 0) Fail(kLineUndo, "Cannot undo an unfinished change", path, error);
    }
    for (int i = 0; i < fmt::kIntentFileCount; ++i) {
      const std::string path = knowledge + "/" + fmt::kIntentFiles[i];
      if (pending.lengths[i] < 0 || env.SizeOf(path) <= pending.lengths[i]) continue;
      // Each cut is durable before the record goes, or a power loss could bring back the
      // change without its undo.
      std::unique_ptr<StoreFile> file;
      int error = env.Open(path, StoreEnv::kWrite | StoreEnv::kNoFollow, &file);
      if (error == 0) error = file->Truncate(pending.lengths[i]);
      if (error == 0) error = file->Sync();
      if (error != 0) Fail(kLineUndo, "Cannot undo an unfinished change", path, error);
    }
    LogErrorOrStderr(source::kDBTeacher, kLineUndo, "An unfinished change was undone: " + knowledge);
  }
  RemoveRecord(env, knowledge);
}

void StoreTransaction::RemoveRecord(StoreEnv& env, const std::string& knowledge) {
  const std::string path = knowledge + "/" + fmt::kIntentFile;
  int error = env.Remove(path);
  if (error == ENOENT) error = 0;
  if (error == 0) error = env.SyncFolder(knowledge);
  if (error != 0) Fail(kLineRemove, "Cannot remove the change record", path, error);
}

}  // namespace quibrel
