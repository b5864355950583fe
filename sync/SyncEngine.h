#pragma once
// SyncEngine: keeps this computer's store and the other computers' in step through journals in
// a folder that a sync engine (Syncthing, Nextcloud) keeps equal between them.
//
// Each computer appends its own changes to its own journal there and never writes another's.
// Sync() does, in order:
//   1. capture: what changed in the local store since it last matched the journals (trees and
//      units made, edited, moved or removed, counts set) goes to this computer's journal as
//      events, synced before they count as sent. Answers are recorded as they are given
//      (RecordAnswer), so that both computers' answers count rather than the last count;
//   2. read every journal in the folder (conflict copies too) as outside input; a journal that
//      is damaged, cut off, hostile or claims another computer's id is taken up to the record
//      where it goes wrong, with one message for it;
//   3. replay all events (SyncModel) and write what differs from the local store in one
//      all-or-nothing write, a backup of the store first when a computer's events are merged
//      for the first time.
//   4. publish this computer's progress (how far it merged, how far its clock went); when the
//      journals hold more than a compaction size of events past the last snapshot and every
//      known computer's progress shows a cut they have all passed, write a snapshot at that cut;
//      when every known computer has started from a snapshot, drop this computer's events it
//      holds from its own journal.
// Every computer that has read the same journals holds the same trees, units and counts.
// A merge starts from the snapshot with the latest cut whose later events it holds, so a new
// computer or a restart replays only the events since, and a journal that dropped its start
// is read only past a snapshot that holds that start.
//
// This computer's identity (a random device id and a name), the global ids of its local
// records and the events merged so far live in the state file of `state_folder`. A merge
// killed between writing the store and the state file is settled by the next Sync: it checks
// which of the two the store holds.
//
// Failures: none thrown for the folder or the journals; they are reported (SyncReport::problems)
// and logged, and leave the local store unchanged. The store's own failures pass through.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/StoreEnv.h"
#include "sync/LocalRecords.h"
#include "sync/Snapshot.h"
#include "sync/SyncModel.h"

namespace quibrel {

struct SyncReport {
  std::vector<std::string> problems;  // one message for each journal or step that stopped
  uint32_t sent = 0;                  // events this Sync appended to this computer's journal
  uint32_t received = 0;              // other computers' events merged for the first time
  bool store_changed = false;
  struct Computer {
    uint64_t device = 0;
    std::u16string name;
    uint32_t events = 0;
    bool self = false;
  };
  std::vector<Computer> computers;
};

class SyncEngine {
 public:
  struct Options {
    std::string state_folder;  // this computer's own folder for the state file (must exist)
    std::string sync_folder;   // the shared folder
    std::u16string device_name;
    // Milliseconds since 1970.
    std::function<int64_t()> now_ms;
    // Tests only: called at "before-write" and "after-write" around the store's write; may
    // throw to play a killed program.
    std::function<void(const char*)> kill_point;
    // Tests only: the new device id when the state file is made (0: a random one).
    uint64_t new_device = 0;
    // Bytes of events past the last snapshot that make a merge write a new one.
    int64_t compact_at_bytes = 0;  // 0: journal_format::kCompactAtBytes
  };

  // Reads the state file, or makes one with a new device id. Neither `env` nor `records` is
  // owned; both outlive the engine.
  SyncEngine(StoreEnv& env, LocalRecords& records, Options options);

  uint64_t device() const { return device_; }
  const std::u16string& device_name() const { return name_; }

  // Appends an answer to local unit `unit_id` (which must be known from an earlier Sync or be
  // captured then) to this computer's journal. False, with a logged message, when it cannot.
  bool RecordAnswer(int32_t unit_id, bool right);
  // Appends a reset of local tree `tree_id`.
  bool RecordReset(int32_t tree_id);
  SyncReport Sync();
  // The texts local unit `unit_id` has held on every computer, oldest first, as the journals in
  // the folder tell them, changing nothing. Empty, with a message in `problems`, when the unit
  // was not sent or merged by an earlier Sync or the journals cannot be read.
  std::vector<HistoryEntry> History(int32_t unit_id, std::vector<std::string>* problems);

  // The model of every event the last Sync read.
  const SyncModel& model() const { return model_; }

 private:
  struct State {
    std::map<uint64_t, uint32_t> merged;  // other computers' events merged, by device
    std::map<int32_t, Gid> trees, units;  // local id -> global id
    std::set<uint64_t> known;
    bool pending = false;
    std::map<uint64_t, uint32_t> pending_merged;
    std::vector<Gid> pending_trees, pending_units;
  };
  // One journal's events from `first` on, without gaps.
  struct Held {
    uint32_t first = 1;
    std::vector<Event> events;
    uint32_t last() const { return first - 1 + static_cast<uint32_t>(events.size()); }
  };
  struct Journals {
    uint32_t own_first = 1;
    std::vector<Event> own;
    int64_t own_end = 0;  // where the next append goes; 0 when the file is to be made
    std::map<uint64_t, Held> others;
    std::map<uint64_t, std::u16string> names;
    std::map<uint64_t, Snapshot> snapshots;  // by the computer that wrote it
    std::map<uint64_t, Progress> progress;
    std::set<uint64_t> known;  // computers with a journal or a progress file
    std::optional<Snapshot> kept;  // this computer's copy of the snapshot it last started from
    uint32_t own_last() const { return own_first - 1 + static_cast<uint32_t>(own.size()); }
  };

  bool LoadState();
  bool SaveState(std::vector<std::string>* problems);
  bool ReadJournals(Journals* journals, std::vector<std::string>* problems, bool own_only = false);
  bool Append(Journals* journals, std::vector<Event> events, std::vector<std::string>* problems);
  uint64_t Tick();
  Event NewEvent(EventKind kind, uint32_t seq);
  // The snapshot a model of the events up to `limits` (this computer's own: all) starts from:
  // the latest one whose later events are held and, when `passed`, that `limits` have passed
  // (those are the events the local store holds). Sets `*ok` false when neither a snapshot nor
  // the journals from their first event will do.
  const Snapshot* BaseFor(const Journals& journals, const std::map<uint64_t, uint32_t>& limits, bool passed,
                          bool* ok) const;
  SyncModel ModelOf(const Journals& journals, const std::map<uint64_t, uint32_t>& merged, const Snapshot* base) const;
  // The model the local store matched at the last merge, its own later events included.
  bool Baseline(const Journals& journals, const std::map<uint64_t, uint32_t>& merged, SyncModel* model) const;
  void Publish(Journals* journals, const Snapshot* base, const std::map<uint64_t, uint32_t>& merged,
               std::vector<std::string>* problems);
  void Compact(Journals* journals, const Snapshot* base, std::vector<std::string>* problems);
  void KeepBase(Journals* journals, const Snapshot* base, std::vector<std::string>* problems);
  void DropOwnStart(Journals* journals, const Snapshot* base, std::vector<std::string>* problems);
  std::vector<Event> Capture(const SyncModel& baseline, const LocalSnapshot& local, uint32_t* next_seq);
  MergeWrite Plan(const SyncModel& model, const LocalSnapshot& local, std::vector<Gid>* new_trees,
                  std::vector<Gid>* new_units) const;
  void SettlePending(const Journals& journals);
  int64_t compact_at_bytes() const;
  void Problem(std::vector<std::string>* problems, std::string message);
  bool RecordEvent(EventKind kind, const Gid& target, uint32_t field);

  StoreEnv& env_;
  LocalRecords& records_;
  Options options_;
  std::string state_path_, base_path_;
  uint64_t device_ = 0;
  std::u16string name_;
  uint32_t next_seq_ = 1;
  uint64_t last_hlc_ = 0;
  State state_;
  SyncModel model_;
  std::vector<std::string> load_problems_;
};

}  // namespace quibrel
