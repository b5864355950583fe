#pragma once
// StoreTransaction: one all-or-nothing change of a knowledge store (an import, a new unit, an
// answer, a deletion, a single rewrite).
//
// Begun under the store's exclusive lock, it writes the intent record (layout in StoreFormat.h):
// the six files' lengths, and a copy of every byte the change will overwrite in place, taken
// from what the caller declares (Changes): each rewritten record's id slot and chain, each
// deleted record's id slot, the deleted-id list's count and the free stack's top with the
// entries a deletion writes after them. Both stores are then append only, so everything else
// the change writes lies past those lengths. Commit removes the record; a transaction destroyed
// without Commit (an exception, a full disk) puts the copied bytes back and cuts the files back
// at once, and a killed one is undone the same way by the next program that takes the lock
// exclusively (Undo). Either way the store is as it was before Begin.
//
// A write the caller did not declare would not be undone: Covers tells the write guard which
// records it may rewrite or delete, and the guard refuses any other.
//
// The undo is idempotent: a kill during it leaves the record in place, and the next writer runs
// it again from the start.
//
// Failures: code 21 (with the system's reason) when the record cannot be written or removed, or
// an undo cannot write. The destructor never throws: an undo that fails there is left to the
// next writer, the record still in place.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quibrel {

class StoreEnv;
class XFileSystem;

class StoreTransaction {
 public:
  // What a change overwrites in place, by record id: rewritten records (their chains may also
  // grow into appended clusters) and deleted ones. Records the change creates need no entry.
  struct Changes {
    std::vector<int32_t> rewritten_trees, rewritten_units;
    std::vector<int32_t> deleted_trees, deleted_units;
  };

  // `knowledge`: the store folder (holding "trees" and "units"), its lock held exclusively.
  // `after_undo` runs after the destructor's undo (the caller reads its records again).
  // `lengths`, when given, replaces the six files' lengths now (settling an earlier record).
  // Every file of the change is read and written through `env`.
  StoreTransaction(StoreEnv& env, std::string knowledge, XFileSystem& trees, XFileSystem& units,
                   const Changes& changes, std::function<void()> after_undo = {},
                   const int64_t* lengths = nullptr);
  ~StoreTransaction();
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;

  // The change is whole and durable: both stores are synced, then the record goes and its
  // folder is synced, so a power loss after Commit returns keeps the change.
  void Commit();

  // Whether the record `id` of `store` (0 trees, 1 units) may be rewritten or deleted: the
  // change declared it, or created it.
  bool Covers(int store, int32_t id) const;

  // A pending intent record as read back.
  struct Pending {
    bool present = false;
    // Ours (one of the layouts in StoreFormat.h); anything else in its place is only removed.
    bool valid = false;
    int64_t lengths[6] = {};
    // Written by earlier versions for a new unit: the tree it went to (0 for none).
    int32_t legacy_tree = 0;
    struct Image {
      int file = 0;
      int64_t offset = 0;
      std::string bytes;
    };
    std::vector<Image> images;
  };
  static Pending Read(StoreEnv& env, const std::string& knowledge);
  // Puts the images back and cuts the files back to the lengths, each synced (code 21 when a
  // file cannot be written), then removes the record. Nothing when none is pending.
  static void Undo(StoreEnv& env, const std::string& knowledge, const Pending& pending);
  // Removes the record and syncs its folder: a record that a power loss brings back would cut
  // back a finished change.
  static void RemoveRecord(StoreEnv& env, const std::string& knowledge);

 private:
  StoreEnv& env_;
  std::string knowledge_;
  XFileSystem& trees_;
  XFileSystem& units_;
  std::function<void()> after_undo_;
  // Per store: the id table's last id before the change, and the ids it declared.
  int32_t last_id_[2] = {};
  std::vector<int32_t> declared_[2];
  bool done_ = false;
};

}  // namespace quibrel
