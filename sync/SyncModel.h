#pragma once
// SyncModel: the trees and units that a set of journal events describes, the same on every
// computer that holds the same events, whatever order they arrived in.
//
// Every event has an id (the device that made it and that device's seq) and a hybrid logical
// clock value (hlc). Replay sorts the events by (hlc, device, seq) and applies them in that
// order, so the result depends on the set alone. A tree or unit's global id is the id of the
// event that created it.
//
//   - A field edit sets the field; of two edits the later hlc wins. Every text ever set is kept
//     in the record's history, so the loser of two concurrent edits is never lost.
//   - A removal wins over every edit until a restore: an edit made elsewhere without having seen
//     the removal changes the hidden record (and its history) but does not bring it back.
//   - An answer is an event replayed through the answer rules (AnswerRules.h) at its place in
//     time, so answers given on two computers to one unit both count. A reset sets the tree's
//     units' counts to its default count; a count set by an edit does the same for one unit.
//   - Events about a record that no event created are ignored (they cannot come from a sound
//     journal, whose creations precede their edits in hlc order).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quibrel {

struct Gid {
  uint64_t device = 0;
  uint32_t seq = 0;
  bool operator<(const Gid& o) const { return device != o.device ? device < o.device : seq < o.seq; }
  bool operator==(const Gid& o) const { return device == o.device && seq == o.seq; }
  bool operator!=(const Gid& o) const { return !(*this == o); }
  bool null() const { return device == 0; }
};

enum class EventKind : uint32_t {
  kTreeCreate = 1,  // text name, text2 description, number default count, field repeat percent
  kTreeSet,         // field, text or number
  kTreeRemove,
  kTreeRestore,
  kUnitCreate,      // other tree, text name, text2 description, number remaining
  kUnitSet,         // field, text or number; kUnitTree moves it to `other`
  kUnitRemove,
  kUnitRestore,
  kAnswer,          // target unit, field 1 right / 0 wrong, number the answer's time (seconds)
  kReset,           // target tree
};
inline constexpr uint32_t kLastEventKind = static_cast<uint32_t>(EventKind::kReset);

enum class Field : uint32_t {
  kNone = 0,
  kName,
  kDescription,
  kDefaultCount,   // trees
  kRepeatPercent,  // trees
  kRemaining,      // units
  kUnitTree,       // units
};
inline constexpr uint32_t kLastField = static_cast<uint32_t>(Field::kUnitTree);

struct Event {
  EventKind kind = EventKind::kTreeCreate;
  uint64_t device = 0;
  uint32_t seq = 0;
  uint64_t hlc = 0;
  Gid target;  // creations: the event's own id
  Gid other;
  uint32_t field = 0;
  int32_t number = 0;
  std::u16string text, text2;

  Gid id() const { return {device, seq}; }
  bool operator==(const Event& o) const;
};

// A text a record once held and the edit that set it.
struct HistoryEntry {
  uint64_t hlc = 0;
  uint64_t device = 0;
  Field field = Field::kNone;
  std::u16string text;
};

struct ModelTree {
  Gid gid;
  bool alive = true;
  uint64_t created_hlc = 0;
  std::u16string name, description;
  int32_t default_count = 3;
  int32_t repeat_percent = 15;
  std::vector<HistoryEntry> history;
};

struct ModelUnit {
  Gid gid;
  Gid tree;
  bool alive = true;
  uint64_t created_hlc = 0;
  std::u16string name, description;
  int32_t remaining = 0;
  uint64_t answers = 0;  // answer events replayed for it
  std::vector<HistoryEntry> history;
};

class SyncModel {
 public:
  // Replays `events` (any order; duplicates of one id must be equal and count once) onto `base`
  // (a snapshot's model, whose events all sort before these) or onto nothing.
  static SyncModel Replay(std::vector<const Event*> events, const SyncModel* base = nullptr);
  // A model as a snapshot holds it.
  static SyncModel Restore(std::map<Gid, ModelTree> trees, std::map<Gid, ModelUnit> units, uint64_t answer_events);

  const std::map<Gid, ModelTree>& trees() const { return trees_; }
  const std::map<Gid, ModelUnit>& units() const { return units_; }
  // A unit is shown when it and its tree are alive.
  bool Shown(const ModelUnit& unit) const;
  // The shown units of a shown tree in their order: by creation, then id.
  std::vector<const ModelUnit*> UnitsOf(const Gid& tree) const;
  uint64_t answer_events() const { return answer_events_; }

 private:
  void Apply(const Event& e);
  std::map<Gid, ModelTree> trees_;
  std::map<Gid, ModelUnit> units_;
  uint64_t answer_events_ = 0;
};

}  // namespace quibrel
