#include "store/StoreTransaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "base/ErrorLog.h"
#include "base/Refusal.h"
#include "base/SourceIds.h"
#include "base/UniqueFd.h"
#include "base/XFunc.h"
#include "store/StoreCodec.h"
#include "store/StoreEnv.h"
#include "store/StoreFormat.h"
#include "store/XFileSystem.h"

namespace quibrel {

namespace fmt = store_format;

namespace {

enum : uint32_t { kLineBegin = 100, kLineUndo = 101, kLineRemove = 102 };

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

[[noreturn]] void Fail(uint32_t line, const std::string& what, const std::string& path, int error) {
  const std::string why = std::strerror(error);
  RaiseSystemCode(source::kDBTeacher, line, what + ": " + path + ": " + why, 21, what + ": " + why, error);
}

void Put(std::string& out, uint64_t v, int width) {
  for (int b = 0; b < width; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
}

uint64_t Get(const std::string& in, size_t at, int width) {
  uint64_t v = 0;
  for (int b = width - 1; b >= 0; --b) v = v << 8 | static_cast<uint8_t>(in[at + static_cast<size_t>(b)]);
  return v;
}

bool ReadAt(int fd, int64_t offset, std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// What a rewrite of tree `id` may overwrite in place: its id slot and every cluster of its
// chain, as they are now. A chain that leaves the file or loops ends the walk: such a store
// was refused by the check before any write.
void ImageTree(const std::string& knowledge, const XFileSystem& trees, int32_t id, std::string& images,
               uint32_t& count) {
  auto add = [&](int file, int64_t offset, const std::string& bytes) {
    Put(images, static_cast<uint64_t>(file), 1);
    Put(images, static_cast<uint64_t>(offset), 8);
    Put(images, bytes.size(), 4);
    images += bytes;
    ++count;
  };
  const std::string ids_path = knowledge + "/" + fmt::kIntentFiles[fmt::kIntentTreesIds];
  const std::string clusters_path = knowledge + "/" + fmt::kIntentFiles[fmt::kIntentTreesClusters];
  UniqueFd ids(::open(ids_path.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd clusters(::open(clusters_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!ids.valid() || !clusters.valid()) Fail(kLineBegin, "Cannot start the change", knowledge, errno);
  std::string slot(fmt::kSlotSize, '\0');
  const int64_t slot_at = static_cast<int64_t>(id - 1) * fmt::kSlotSize;
  if (id <= 0 || !ReadAt(ids.get(), slot_at, slot)) return;
  add(fmt::kIntentTreesIds, slot_at, slot);
  const int64_t end = SizeOf(clusters_path);
  int64_t at = static_cast<int32_t>(Get(slot, fmt::kSlotFirstCluster, 4));
  const int64_t smallest = fmt::kClusterHeaderSize + static_cast<int64_t>(trees.cluster_size());
  for (int64_t steps = 0; at >= 0 && at < end && steps <= end / smallest; ++steps) {
    std::string header(fmt::kClusterHeaderSize, '\0');
    if (!ReadAt(clusters.get(), at, header)) break;
    const fmt::ClusterHeader h = store_codec::DecodeHeader(reinterpret_cast<const uint8_t*>(header.data()));
    if (h.type > trees.highest_type()) break;
    std::string cluster(static_cast<size_t>(fmt::kClusterHeaderSize + (int64_t{trees.cluster_size()} << h.type)), '\0');
    if (at + static_cast<int64_t>(cluster.size()) > end || !ReadAt(clusters.get(), at, cluster)) break;
    add(fmt::kIntentTreesClusters, at, cluster);
    at = h.next;
  }
}

}  // namespace

StoreTransaction::StoreTransaction(StoreEnv& env, std::string knowledge, XFileSystem& trees, XFileSystem& units,
                                   const std::vector<int32_t>& rewritten_trees, std::function<void()> after_undo)
    : env_(env), knowledge_(std::move(knowledge)), trees_(trees), units_(units), after_undo_(std::move(after_undo)) {
  std::string record(fmt::kIntentMagic, 4);
  for (const char* name : fmt::kIntentFiles) Put(record, static_cast<uint64_t>(env_.SizeOf(knowledge_ + "/" + name)), 8);
  if (!rewritten_trees.empty()) {
    std::string images;
    uint32_t count = 0;
    for (int32_t id : rewritten_trees) ImageTree(knowledge_, trees_, id, images, count);
    record.append(fmt::kIntentImagesMagic, 4);
    Put(record, count, 4);
    record += images;
  }
  // Durable, name included, before the first write it covers: a power loss must never keep a
  // write whose undo it forgets.
  if (const int error = env_.WriteWholeFile(knowledge_ + "/" + fmt::kIntentFile, record); error != 0)
    Fail(kLineBegin, "Cannot start the change", knowledge_, error);
  trees_.set_append_only(true);
  units_.set_append_only(true);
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
  // Images only ever copy bytes of the trees' files, each with a header smaller than itself.
  const int64_t limit = fmt::kIntentImagesAt +
                        2 * (SizeOf(knowledge + "/" + fmt::kIntentFiles[fmt::kIntentTreesClusters]) +
                             SizeOf(knowledge + "/" + fmt::kIntentFiles[fmt::kIntentTreesIds]));
  std::string bytes;
  {
    std::unique_ptr<StoreFile> file;
    if (env.Open(path, StoreEnv::kRead | StoreEnv::kNoFollow, &file) != 0) return pending;
    const int64_t size = file->Size();
    if (size < 0 || size > limit) return pending;
    bytes.resize(static_cast<size_t>(size));
    if (file->ReadAt(0, bytes.data(), bytes.size()) != size) return pending;
  }
  if (bytes.size() < static_cast<size_t>(fmt::kIntentBaseSize) || bytes.compare(0, 4, fmt::kIntentMagic) != 0)
    return pending;
  for (int i = 0; i < fmt::kIntentFileCount; ++i)
    pending.lengths[i] = static_cast<int64_t>(Get(bytes, fmt::kIntentLengthsAt + 8 * static_cast<size_t>(i), 8));
  if (bytes.size() == static_cast<size_t>(fmt::kIntentBaseSize)) {
    pending.valid = true;
  } else if (bytes.size() == static_cast<size_t>(fmt::kIntentLegacyAddSize)) {
    pending.legacy_tree = static_cast<int32_t>(Get(bytes, fmt::kIntentBaseSize, 4));
    pending.valid = true;
  } else if (bytes.size() >= static_cast<size_t>(fmt::kIntentImagesAt) &&
             bytes.compare(fmt::kIntentBaseSize, 4, fmt::kIntentImagesMagic) == 0) {
    const uint32_t count = static_cast<uint32_t>(Get(bytes, fmt::kIntentImageCountAt, 4));
    size_t at = fmt::kIntentImagesAt;
    bool whole = true;
    for (uint32_t i = 0; i < count && whole; ++i) {
      whole = at + fmt::kIntentImageHeaderSize <= bytes.size();
      if (!whole) break;
      Pending::Image image;
      image.file = static_cast<int>(Get(bytes, at, 1));
      image.offset = static_cast<int64_t>(Get(bytes, at + 1, 8));
      const size_t n = static_cast<size_t>(Get(bytes, at + 9, 4));
      at += fmt::kIntentImageHeaderSize;
      whole = image.file < fmt::kIntentFileCount && image.offset >= 0 && n <= bytes.size() - at;
      if (!whole) break;
      image.bytes = bytes.substr(at, n);
      at += n;
      pending.images.push_back(std::move(image));
    }
    // A record is renamed into place whole, so one that does not add up is not ours.
    pending.valid = whole && at == bytes.size();
    if (!pending.valid) pending.images.clear();
  }
  return pending;
}

void StoreTransaction::Undo(StoreEnv& env, const std::string& knowledge, const Pending& pending) {
  if (!pending.present) return;
  if (pending.valid) {
    for (const Pending::Image& image : pending.images) {
      const std::string path = knowledge + "/" + fmt::kIntentFiles[image.file];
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
