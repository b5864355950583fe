/*
 * Builds the shared model of trees and units by replaying journal events in one fixed order, so
 * every computer that holds the same events reaches the same model. Replay sorts the events,
 * starts from a copy of an optional base model and hands each event once to Apply. Apply updates
 * the maps keyed by global id and records each name and description text in a history. Restore
 * rebuilds a model from saved maps without replaying anything, and Shown and UnitsOf read the
 * finished model.
 */
#include "sync/SyncModel.h"

#include <algorithm>
#include <tuple>

#include "store/AnswerRules.h"

namespace quibrel {

// Every stored field is compared, so two events that share device and seq but differ in any text
// or number count as unequal.
bool Event::operator==(const Event& o) const {
  return kind == o.kind && device == o.device && seq == o.seq && hlc == o.hlc && target == o.target &&
         other == o.other && field == o.field && number == o.number && text == o.text && text2 == o.text2;
}

// The maps are moved in and the answer count is taken as given; no event is applied.
SyncModel SyncModel::Restore(std::map<Gid, ModelTree> trees, std::map<Gid, ModelUnit> units,
                             uint64_t answer_events) {
  SyncModel model;
  model.trees_ = std::move(trees);
  model.units_ = std::move(units);
  model.answer_events_ = answer_events;
  return model;
}

// Sorting by (hlc, device, seq) makes the order independent of the order the journals were read
// in: two events at hlc 5 from devices 2 and 1 apply device 1's first. The base is copied, so the
// caller's model is left unchanged.
SyncModel SyncModel::Replay(std::vector<const Event*> events, const SyncModel* base) {
  std::sort(events.begin(), events.end(), [](const Event* a, const Event* b) {
    return std::tie(a->hlc, a->device, a->seq) < std::tie(b->hlc, b->device, b->seq);
  });
  SyncModel model = base ? *base : SyncModel();
  const Event* last = nullptr;
  for (const Event* e : events) {
    // Duplicates of one event sort side by side; the journal readers refuse unequal ones.
    if (last && last->device == e->device && last->seq == e->seq) continue;
    model.Apply(*e);
    last = e;
  }
  return model;
}

namespace {

void Remember(std::vector<HistoryEntry>& history, const Event& e, Field field, const std::u16string& text) {
  history.push_back({e.hlc, e.device, field, text});
}

}  // namespace

// A create for a target that already exists is ignored, so the first create in replay order wins.
// Every other kind is dropped when its target was never created.
void SyncModel::Apply(const Event& e) {
  const Field field = static_cast<Field>(e.field);
  switch (e.kind) {
    case EventKind::kTreeCreate: {
      if (trees_.count(e.target)) return;
      ModelTree& t = trees_[e.target];
      t.gid = e.target;
      t.created_hlc = e.hlc;
      t.name = e.text;
      t.description = e.text2;
      t.default_count = e.number;
      // A create carries the repeat percent in its field slot, while a later kTreeSet carries it
      // in number.
      t.repeat_percent = static_cast<int32_t>(e.field);
      Remember(t.history, e, Field::kName, e.text);
      Remember(t.history, e, Field::kDescription, e.text2);
      return;
    }
    case EventKind::kUnitCreate: {
      if (units_.count(e.target)) return;
      ModelUnit& u = units_[e.target];
      u.gid = e.target;
      u.tree = e.other;
      u.created_hlc = e.hlc;
      u.name = e.text;
      u.description = e.text2;
      u.remaining = e.number;
      Remember(u.history, e, Field::kName, e.text);
      Remember(u.history, e, Field::kDescription, e.text2);
      return;
    }
    default:
      break;
  }
  if (e.kind == EventKind::kTreeSet || e.kind == EventKind::kTreeRemove || e.kind == EventKind::kTreeRestore ||
      e.kind == EventKind::kReset) {
    auto it = trees_.find(e.target);
    if (it == trees_.end()) return;
    ModelTree& t = it->second;
    switch (e.kind) {
      case EventKind::kTreeRemove:
        t.alive = false;
        break;
      case EventKind::kTreeRestore:
        t.alive = true;
        break;
      case EventKind::kReset:
        // Each unit of the tree is set to the tree's default count at this point in the order,
        // removed units included.
        for (auto& [gid, u] : units_)
          if (u.tree == t.gid) u.remaining = t.default_count;
        break;
      default:
        switch (field) {
          case Field::kName:
            t.name = e.text;
            Remember(t.history, e, field, e.text);
            break;
          case Field::kDescription:
            t.description = e.text;
            Remember(t.history, e, field, e.text);
            break;
          case Field::kDefaultCount:
            t.default_count = e.number;
            break;
          case Field::kRepeatPercent:
            t.repeat_percent = e.number;
            break;
          default:
            break;
        }
    }
    return;
  }
  auto it = units_.find(e.target);
  if (it == units_.end()) return;
  ModelUnit& u = it->second;
  switch (e.kind) {
    case EventKind::kUnitRemove:
      u.alive = false;
      break;
    case EventKind::kUnitRestore:
      u.alive = true;
      break;
    case EventKind::kAnswer:
      // A nonzero field marks a right answer. The unit's count and the model-wide answer count
      // both rise.
      u.remaining = e.field ? answer_rules::AfterRight(u.remaining) : answer_rules::AfterWrong(u.remaining);
      u.answers += 1;
      answer_events_ += 1;
      break;
    default:
      switch (field) {
        case Field::kName:
          u.name = e.text;
          Remember(u.history, e, field, e.text);
          break;
        case Field::kDescription:
          u.description = e.text;
          Remember(u.history, e, field, e.text);
          break;
        case Field::kRemaining:
          // Setting the count replaces whatever the answers ordered before it had left.
          u.remaining = e.number;
          break;
        case Field::kUnitTree:
          // A move into a tree that no event made would hide the unit for good.
          if (trees_.count(e.other)) u.tree = e.other;
          break;
        default:
          break;
      }
  }
}

// A unit is visible only when it is alive and its tree exists and is alive.
bool SyncModel::Shown(const ModelUnit& unit) const {
  if (!unit.alive) return false;
  auto it = trees_.find(unit.tree);
  return it != trees_.end() && it->second.alive;
}

std::vector<const ModelUnit*> SyncModel::UnitsOf(const Gid& tree) const {
  std::vector<const ModelUnit*> out;
  for (const auto& [gid, u] : units_)
    if (u.tree == tree && Shown(u)) out.push_back(&u);
  // Ties on creation hlc fall back to gid, so every computer lists the units in the same order.
  std::sort(out.begin(), out.end(), [](const ModelUnit* a, const ModelUnit* b) {
    return a->created_hlc != b->created_hlc ? a->created_hlc < b->created_hlc : a->gid < b->gid;
  });
  return out;
}

}  // namespace quibrel
