#include "sync/SyncEngine.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/ErrorLog.h"
#include "store/KnowledgeStore.h"
#include "store/RecordStream.h"
#include "store/StoreCodec.h"
#include "sync/Journal.h"
#include "sync/JournalFormat.h"

namespace quibrel {

namespace fmt = journal_format;

namespace {

constexpr char kSource[] = "sync\\SyncEngine";
constexpr uint32_t kLineProblem = 1;

std::string Reason(int error) { return std::strerror(error); }

void PutGid(RecordWriter& out, const Gid& g) {
  out.U64(g.device);
  out.U32(g.seq);
}
bool GetGid(RecordReader& in, Gid* g) { return in.U64(&g->device) && in.U32(&g->seq); }

void PutMerged(RecordWriter& out, const std::map<uint64_t, uint32_t>& merged) {
  out.U32(static_cast<uint32_t>(merged.size()));
  for (const auto& [device, seq] : merged) {
    out.U64(device);
    out.U32(seq);
  }
}
// Counts are checked against the bytes left before anything is made for them.
bool GetMerged(RecordReader& in, std::map<uint64_t, uint32_t>* merged) {
  uint32_t n = 0;
  if (!in.U32(&n) || n > in.remaining() / 12) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t device = 0;
    uint32_t seq = 0;
    if (!in.U64(&device) || !in.U32(&seq)) return false;
    (*merged)[device] = seq;
  }
  return true;
}
void PutIds(RecordWriter& out, const std::map<int32_t, Gid>& ids) {
  out.U32(static_cast<uint32_t>(ids.size()));
  for (const auto& [local, gid] : ids) {
    out.I32(local);
    PutGid(out, gid);
  }
}
bool GetIds(RecordReader& in, std::map<int32_t, Gid>* ids) {
  uint32_t n = 0;
  if (!in.U32(&n) || n > in.remaining() / 16) return false;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t local = 0;
    Gid gid;
    if (!in.I32(&local) || !GetGid(in, &gid)) return false;
    (*ids)[local] = gid;
  }
  return true;
}
void PutGids(RecordWriter& out, const std::vector<Gid>& gids) {
  out.U32(static_cast<uint32_t>(gids.size()));
  for (const Gid& g : gids) PutGid(out, g);
}
bool GetGids(RecordReader& in, std::vector<Gid>* gids) {
  uint32_t n = 0;
  if (!in.U32(&n) || n > in.remaining() / 12) return false;
  gids->resize(n);
  for (Gid& g : *gids)
    if (!GetGid(in, &g)) return false;
  return true;
}

std::map<Gid, int32_t> Inverse(const std::map<int32_t, Gid>& ids) {
  std::map<Gid, int32_t> out;
  for (const auto& [local, gid] : ids) out[gid] = local;
  return out;
}

}  // namespace

SyncEngine::SyncEngine(StoreEnv& env, LocalRecords& records, Options options)
    : env_(env), records_(records), options_(std::move(options)) {
  if (!options_.now_ms)
    options_.now_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  std::string folder = options_.state_folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  state_path_ = folder + fmt::kStateFile;
  if (!LoadState()) {
    device_ = options_.new_device;
    std::random_device random;
    while (device_ == 0) device_ = static_cast<uint64_t>(random()) << 32 | random();
    name_ = options_.device_name;
    state_ = State{};
    SaveState(&load_problems_);
  }
}

bool SyncEngine::LoadState() {
  std::string bytes;
  const int error = ReadWholeFile(env_, state_path_, fmt::kMaxJournalSize, &bytes);
  if (error == ENOENT) return false;
  auto refuse = [&](const std::string& why) {
    // A state that cannot be read is not replaced behind the user's back: this computer would
    // come back as a new one and send its store again.
    Problem(&load_problems_, "The sync state " + state_path_ + " cannot be used (" + why +
                                 "); remove it to make this computer join as a new one.");
    return true;
  };
  if (error != 0) return refuse(Reason(error));
  if (bytes.size() < 16 || bytes.compare(0, fmt::kMagicSize, fmt::kStateMagic) != 0) return refuse("not a sync state");
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t n = store_codec::GetU32(p + 8);
  if (n != bytes.size() - 16) return refuse("cut off");
  std::string_view payload(bytes.data() + 16, n);
  if (store_codec::Crc32c(payload) != store_codec::GetU32(p + 12)) return refuse("checksum mismatch");
  RecordReader in(payload);
  State state;
  uint32_t count = 0, pending = 0;
  bool ok = in.U64(&device_) && in.Wide(&name_) && GetMerged(in, &state.merged) && GetIds(in, &state.trees) &&
            GetIds(in, &state.units) && in.U32(&count) && count <= in.remaining() / 8;
  for (uint32_t i = 0; ok && i < count; ++i) {
    uint64_t device = 0;
    ok = in.U64(&device);
    state.known.insert(device);
  }
  ok = ok && in.U32(&pending) && pending <= 1;
  if (ok && pending)
    ok = GetMerged(in, &state.pending_merged) && GetGids(in, &state.pending_trees) && GetGids(in, &state.pending_units);
  state.pending = pending == 1;
  if (!ok || in.remaining() != 0 || device_ == 0) return refuse("malformed");
  state_ = std::move(state);
  return true;
}

bool SyncEngine::SaveState(std::vector<std::string>* problems) {
  RecordWriter out;
  out.U64(device_);
  out.Wide(name_);
  PutMerged(out, state_.merged);
  PutIds(out, state_.trees);
  PutIds(out, state_.units);
  out.U32(static_cast<uint32_t>(state_.known.size()));
  for (uint64_t d : state_.known) out.U64(d);
  out.U32(state_.pending ? 1 : 0);
  if (state_.pending) {
    PutMerged(out, state_.pending_merged);
    PutGids(out, state_.pending_trees);
    PutGids(out, state_.pending_units);
  }
  std::string bytes(fmt::kStateMagic, fmt::kMagicSize);
  bytes.resize(16);
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  store_codec::PutU32(p + 8, static_cast<uint32_t>(out.bytes().size()));
  store_codec::PutU32(p + 12, store_codec::Crc32c(out.bytes()));
  bytes += out.bytes();
  if (const int error = env_.WriteWholeFile(state_path_, bytes); error != 0) {
    Problem(problems, "The sync state " + state_path_ + " cannot be written: " + Reason(error));
    return false;
  }
  return true;
}

void SyncEngine::Problem(std::vector<std::string>* problems, std::string message) {
  if (options_.log) {
    options_.log(message);
  } else {
    LogErrorOrStderr(kSource, kLineProblem, message);
  }
  if (problems) problems->push_back(std::move(message));
}

uint64_t SyncEngine::Tick() {
  const uint64_t physical = static_cast<uint64_t>(std::max<int64_t>(options_.now_ms(), 0)) << fmt::kHlcCounterBits;
  last_hlc_ = std::max(last_hlc_ + 1, physical);
  return last_hlc_;
}

Event SyncEngine::NewEvent(EventKind kind, uint32_t seq) {
  Event e;
  e.kind = kind;
  e.device = device_;
  e.seq = seq;
  e.hlc = Tick();
  return e;
}

bool SyncEngine::ReadJournals(Journals* journals, std::vector<std::string>* problems, bool own_only) {
  const std::string folder = options_.sync_folder;
  if (env_.KindOf(folder) != StoreEnv::Kind::kFolder) {
    Problem(problems, "The sync folder " + folder + " is not there; nothing was merged.");
    return false;
  }
  std::vector<std::string> names;
  if (const int error = env_.List(folder, &names); error != 0) {
    Problem(problems, "The sync folder " + folder + " cannot be read: " + Reason(error));
    return false;
  }
  const std::string own_name = JournalFileName(device_);
  // The own journal first: a conflict copy of it is checked against it.
  std::stable_partition(names.begin(), names.end(), [&](const std::string& n) { return n == own_name; });
  const int64_t now = options_.now_ms();
  bool own_read = false;
  for (const std::string& name : names) {
    const std::optional<uint64_t> device = JournalDevice(name);
    if (!device || (own_only && name != own_name)) continue;
    const std::string path = folder + "/" + name;
    std::string bytes;
    if (const int error = ReadWholeFile(env_, path, fmt::kMaxJournalSize, &bytes); error != 0) {
      if (name == own_name && error == ENOENT) continue;
      Problem(problems, "The journal " + path + " cannot be read: " + Reason(error));
      // Appending to a journal of our own that cannot be read would start it over.
      if (name == own_name) return false;
      continue;
    }
    JournalContent content = DecodeJournal(bytes, now);
    if (content.has_header && content.header.device != *device) {
      Problem(problems, "The journal " + path + " claims the device id " + DeviceHex(content.header.device) +
                            "; it was not merged.");
      continue;
    }
    if (name == own_name) {
      own_read = true;
      journals->own = std::move(content.events);
      journals->own_end = content.has_header ? content.sound_end : 0;
      // A torn tail of our own is what a killed append leaves; the next append cuts it off.
      continue;
    }
    if (!content.problem.empty())
      Problem(problems, "The journal " + path + " is damaged or incomplete at " + content.problem +
                            "; only the records before it were merged.");
    std::vector<Event>& known = *device == device_ ? journals->own : journals->others[*device];
    if (*device != device_ && content.has_header) journals->names[*device] = content.header.name;
    // Copies of one journal agree where they overlap; the longer one tells more.
    size_t same = 0;
    const size_t overlap = std::min(known.size(), content.events.size());
    while (same < overlap && known[same] == content.events[same]) ++same;
    if (same < overlap) {
      Problem(problems, "The journal " + path + " differs from another copy of " +
                            (*device == device_ ? std::string("this computer's journal")
                                                : "the journal of " + DeviceHex(*device)) +
                            " at event " + std::to_string(same + 1) + "; the rest of it was not merged.");
      continue;
    }
    if (*device == device_) {
      if (content.events.size() > known.size())
        Problem(problems, "The journal " + path + " claims this computer's device id with events it never wrote; it "
                              "was not merged.");
      continue;
    }
    for (size_t i = known.size(); i < content.events.size(); ++i) known.push_back(std::move(content.events[i]));
  }
  if (!own_read) journals->own_end = 0;
  for (const Event& e : journals->own) last_hlc_ = std::max(last_hlc_, e.hlc);
  for (const auto& [device, events] : journals->others)
    for (const Event& e : events) last_hlc_ = std::max(last_hlc_, e.hlc);
  return true;
}

bool SyncEngine::Append(Journals* journals, std::vector<Event> events, std::vector<std::string>* problems) {
  if (events.empty()) return true;
  std::string bytes;
  if (journals->own_end == 0) bytes = EncodeJournalStart({device_, name_});
  for (const Event& e : events) bytes += EncodeEventRecord(e);
  const std::string path = options_.sync_folder + "/" + JournalFileName(device_);
  if (const int error = AppendDurably(env_, path, journals->own_end, bytes); error != 0) {
    Problem(problems, "This computer's journal " + path + " cannot be written: " + Reason(error) +
                          "; its changes will be sent later.");
    return false;
  }
  journals->own_end += static_cast<int64_t>(bytes.size());
  for (Event& e : events) journals->own.push_back(std::move(e));
  return true;
}

SyncModel SyncEngine::ModelOf(const Journals& journals, const std::map<uint64_t, uint32_t>& merged) const {
  std::vector<const Event*> events;
  for (const Event& e : journals.own) events.push_back(&e);
  for (const auto& [device, list] : journals.others) {
    auto it = merged.find(device);
    const uint32_t upto = it == merged.end() ? 0 : it->second;
    for (const Event& e : list) {
      if (e.seq > upto) break;
      events.push_back(&e);
    }
  }
  return SyncModel::Replay(std::move(events));
}

std::vector<Event> SyncEngine::Capture(const SyncModel& baseline, const LocalSnapshot& local, uint32_t* next_seq) {
  std::vector<Event> out;
  auto add = [&](EventKind kind, const Gid& target) -> Event& {
    out.push_back(NewEvent(kind, (*next_seq)++));
    out.back().target = target.null() ? out.back().id() : target;
    return out.back();
  };
  std::set<int32_t> local_trees, local_units;
  std::set<Gid> removed_trees;
  for (const LocalTree& t : local.trees) {
    local_trees.insert(t.id);
    auto mapped = state_.trees.find(t.id);
    if (mapped == state_.trees.end()) {
      Event& e = add(EventKind::kTreeCreate, {});
      e.text = t.name;
      e.text2 = t.description;
      e.number = t.default_count;
      e.field = static_cast<uint32_t>(std::clamp(t.repeat_percent, 0, 100));
      e.number = std::clamp(e.number, 0, KnowledgeStore::kMaxStudyWeight);
      state_.trees[t.id] = e.id();
      continue;
    }
    auto it = baseline.trees().find(mapped->second);
    if (it == baseline.trees().end() || !it->second.alive) continue;
    const ModelTree& b = it->second;
    auto set = [&](Field field) -> Event& {
      Event& e = add(EventKind::kTreeSet, b.gid);
      e.field = static_cast<uint32_t>(field);
      return e;
    };
    if (t.name != b.name) set(Field::kName).text = t.name;
    if (t.description != b.description) set(Field::kDescription).text = t.description;
    if (t.default_count != b.default_count)
      set(Field::kDefaultCount).number = std::clamp(t.default_count, 0, KnowledgeStore::kMaxStudyWeight);
    if (t.repeat_percent != b.repeat_percent) set(Field::kRepeatPercent).number = std::clamp(t.repeat_percent, 0, 100);
  }
  for (auto it = state_.trees.begin(); it != state_.trees.end();) {
    if (local_trees.count(it->first)) {
      ++it;
      continue;
    }
    auto b = baseline.trees().find(it->second);
    if (b != baseline.trees().end() && b->second.alive) {
      add(EventKind::kTreeRemove, it->second);
      removed_trees.insert(it->second);
    }
    it = state_.trees.erase(it);
  }
  for (const LocalUnit& u : local.units) {
    local_units.insert(u.id);
    auto tree = state_.trees.find(u.tree_id);
    if (tree == state_.trees.end()) continue;  // a unit of no tree: nothing to send it with
    auto mapped = state_.units.find(u.id);
    if (mapped == state_.units.end()) {
      Event& e = add(EventKind::kUnitCreate, {});
      e.other = tree->second;
      e.text = u.name;
      e.text2 = u.description;
      e.number = u.remaining;
      state_.units[u.id] = e.id();
      continue;
    }
    auto it = baseline.units().find(mapped->second);
    if (it == baseline.units().end() || !baseline.Shown(it->second)) continue;
    const ModelUnit& b = it->second;
    auto set = [&](Field field) -> Event& {
      Event& e = add(EventKind::kUnitSet, b.gid);
      e.field = static_cast<uint32_t>(field);
      return e;
    };
    if (u.name != b.name) set(Field::kName).text = u.name;
    if (u.description != b.description) set(Field::kDescription).text = u.description;
    if (u.remaining != b.remaining) set(Field::kRemaining).number = u.remaining;
    if (tree->second != b.tree) set(Field::kUnitTree).other = tree->second;
  }
  for (auto it = state_.units.begin(); it != state_.units.end();) {
    if (local_units.count(it->first)) {
      ++it;
      continue;
    }
    auto b = baseline.units().find(it->second);
    // Units of a tree removed here go with it, so that restoring the tree brings them back.
    if (b != baseline.units().end() && baseline.Shown(b->second) && !removed_trees.count(b->second.tree))
      add(EventKind::kUnitRemove, it->second);
    it = state_.units.erase(it);
  }
  return out;
}

MergeWrite SyncEngine::Plan(const SyncModel& model, const LocalSnapshot& local, std::vector<Gid>* new_trees,
                            std::vector<Gid>* new_units) const {
  MergeWrite write;
  std::map<int32_t, const LocalTree*> trees;
  std::map<int32_t, const LocalUnit*> units;
  for (const LocalTree& t : local.trees) trees[t.id] = &t;
  for (const LocalUnit& u : local.units) units[u.id] = &u;
  const std::map<Gid, int32_t> tree_ids = Inverse(state_.trees), unit_ids = Inverse(state_.units);
  std::set<int32_t> placed;
  std::map<Gid, std::vector<const ModelUnit*>> by_tree;
  for (const auto& [gid, u] : model.units())
    if (model.Shown(u)) by_tree[u.tree].push_back(&u);
  for (auto& [tree, list] : by_tree)
    std::sort(list.begin(), list.end(), [](const ModelUnit* a, const ModelUnit* b) {
      return a->created_hlc != b->created_hlc ? a->created_hlc < b->created_hlc : a->gid < b->gid;
    });
  for (const auto& [gid, t] : model.trees()) {
    if (!t.alive) continue;
    MergeWrite::Tree target;
    auto id = tree_ids.find(gid);
    const LocalTree* have = id != tree_ids.end() && trees.count(id->second) ? trees[id->second] : nullptr;
    target.tree.id = have ? have->id : 0;
    target.tree.name = t.name;
    target.tree.description = t.description;
    target.tree.default_count = t.default_count;
    target.tree.repeat_percent = t.repeat_percent;
    bool differs = !have || have->name != t.name || have->description != t.description ||
                   have->default_count != t.default_count || have->repeat_percent != t.repeat_percent;
    std::vector<int32_t> order;
    std::vector<Gid> made;
    for (const ModelUnit* u : by_tree[gid]) {
      LocalUnit unit;
      auto uid = unit_ids.find(u->gid);
      const LocalUnit* old = uid != unit_ids.end() && units.count(uid->second) ? units[uid->second] : nullptr;
      unit.id = old ? old->id : 0;
      unit.tree_id = target.tree.id;
      unit.name = u->name;
      unit.description = u->description;
      unit.remaining = u->remaining;
      if (!old || !have || old->tree_id != have->id || old->name != u->name || old->description != u->description ||
          old->remaining != u->remaining)
        differs = true;
      if (old) placed.insert(old->id);
      if (!old) made.push_back(u->gid);
      order.push_back(unit.id);
      target.units.push_back(std::move(unit));
    }
    if (have && order != have->unit_ids) differs = true;
    if (!differs) continue;
    if (!have) new_trees->push_back(gid);
    new_units->insert(new_units->end(), made.begin(), made.end());
    write.trees.push_back(std::move(target));
  }
  for (const LocalTree& t : local.trees) {
    auto gid = state_.trees.find(t.id);
    if (gid == state_.trees.end()) continue;  // not ours to judge: the next capture sends it
    auto m = model.trees().find(gid->second);
    if (m == model.trees().end() || !m->second.alive) write.removed_trees.push_back(t.id);
  }
  for (const LocalUnit& u : local.units) {
    if (placed.count(u.id) || !state_.units.count(u.id)) continue;
    write.removed_units.push_back(u.id);
  }
  return write;
}

void SyncEngine::SettlePending(const Journals& journals) {
  if (!state_.pending) return;
  const LocalSnapshot local = records_.Read();
  State before = state_;
  // The records a killed merge made carry the ids handed out after every mapped one, in the
  // order it made them.
  std::vector<int32_t> trees, units;
  for (const LocalTree& t : local.trees)
    if (!state_.trees.count(t.id)) trees.push_back(t.id);
  for (const LocalUnit& u : local.units)
    if (!state_.units.count(u.id)) units.push_back(u.id);
  std::sort(trees.begin(), trees.end());
  std::sort(units.begin(), units.end());
  bool written = trees.size() == state_.pending_trees.size() && units.size() == state_.pending_units.size();
  if (written) {
    for (size_t i = 0; i < trees.size(); ++i) state_.trees[trees[i]] = state_.pending_trees[i];
    for (size_t i = 0; i < units.size(); ++i) state_.units[units[i]] = state_.pending_units[i];
    std::vector<Gid> more_trees, more_units;
    written = Plan(ModelOf(journals, state_.pending_merged), local, &more_trees, &more_units).empty();
  }
  if (written) {
    state_.merged = state_.pending_merged;
  } else {
    state_ = std::move(before);
  }
  state_.pending = false;
  state_.pending_merged.clear();
  state_.pending_trees.clear();
  state_.pending_units.clear();
}

SyncReport SyncEngine::Sync() {
  SyncReport report;
  report.problems = std::move(load_problems_);
  load_problems_.clear();
  if (!report.problems.empty()) return report;
  Journals journals;
  if (!ReadJournals(&journals, &report.problems)) return report;
  // Events this computer counted as sent but its journal lost (a killed append, a journal
  // removed by hand) are sent again: their records are captured afresh.
  const uint32_t own_count = static_cast<uint32_t>(journals.own.size());
  auto lost = [&](const Gid& g) { return g.device == device_ && g.seq > own_count; };
  for (auto* ids : {&state_.trees, &state_.units})
    for (auto it = ids->begin(); it != ids->end();) it = lost(it->second) ? ids->erase(it) : std::next(it);
  SettlePending(journals);

  // 1. capture
  const LocalSnapshot before = records_.Read();
  uint32_t next_seq = own_count + 1;
  std::vector<Event> captured = Capture(ModelOf(journals, state_.merged), before, &next_seq);
  report.sent = static_cast<uint32_t>(captured.size());
  // The state names the new records' global ids before the events go out: a kill in between
  // loses the events (sent again as above), never the ids of events sent.
  if (!captured.empty() && (!SaveState(&report.problems) || !Append(&journals, std::move(captured), &report.problems))) {
    report.sent = 0;
    return report;
  }

  // 2. merge
  std::map<uint64_t, uint32_t> merged;
  bool new_computer = false;
  for (const auto& [device, events] : journals.others) {
    if (events.empty()) continue;
    merged[device] = static_cast<uint32_t>(events.size());
    const uint32_t had = state_.merged.count(device) ? state_.merged[device] : 0;
    if (events.size() > had) report.received += static_cast<uint32_t>(events.size()) - had;
    if (!state_.known.count(device)) new_computer = true;
  }
  model_ = ModelOf(journals, merged);
  std::vector<Gid> new_trees, new_units;
  const LocalSnapshot local = records_.Read();
  MergeWrite write = Plan(model_, local, &new_trees, &new_units);
  if (!write.empty()) {
    try {
      if (new_computer) records_.Backup();
    } catch (const std::exception& e) {
      Problem(&report.problems, std::string("No backup of the store could be taken before the first merge from "
                                            "another computer, so nothing was merged: ") +
                                    e.what());
      return report;
    }
    state_.pending = true;
    state_.pending_merged = merged;
    state_.pending_trees = new_trees;
    state_.pending_units = new_units;
    if (!SaveState(&report.problems)) {
      state_.pending = false;
      return report;
    }
    if (options_.kill_point) options_.kill_point("before-write");
    const std::vector<int32_t> ids = records_.Apply(write);
    if (options_.kill_point) options_.kill_point("after-write");
    size_t next = 0;
    for (const Gid& g : new_trees)
      if (next < ids.size()) state_.trees[ids[next++]] = g;
    for (const Gid& g : new_units)
      if (next < ids.size()) state_.units[ids[next++]] = g;
    for (int32_t id : write.removed_trees) state_.trees.erase(id);
    for (int32_t id : write.removed_units) state_.units.erase(id);
    report.store_changed = true;
  }
  state_.pending = false;
  state_.pending_merged.clear();
  state_.pending_trees.clear();
  state_.pending_units.clear();
  state_.merged = merged;
  for (const auto& [device, seq] : merged) state_.known.insert(device);
  SaveState(&report.problems);

  report.computers.push_back({device_, name_, static_cast<uint32_t>(journals.own.size()), true});
  for (const auto& [device, events] : journals.others)
    report.computers.push_back({device, journals.names[device], static_cast<uint32_t>(events.size()), false});
  return report;
}

bool SyncEngine::RecordEvent(EventKind kind, const Gid& target, uint32_t field) {
  std::vector<std::string> problems;
  Journals journals;
  if (!ReadJournals(&journals, &problems, true)) return false;
  Event e = NewEvent(kind, static_cast<uint32_t>(journals.own.size()) + 1);
  e.target = target;
  e.field = field;
  e.number = XObject::Now();
  return Append(&journals, {std::move(e)}, &problems);
}

bool SyncEngine::RecordAnswer(int32_t unit_id, bool right) {
  auto it = state_.units.find(unit_id);
  if (it == state_.units.end()) return false;  // the next Sync sends its count instead
  return RecordEvent(EventKind::kAnswer, it->second, right ? 1 : 0);
}

bool SyncEngine::RecordReset(int32_t tree_id) {
  auto it = state_.trees.find(tree_id);
  if (it == state_.trees.end()) return false;
  return RecordEvent(EventKind::kReset, it->second, 0);
}

}  // namespace quibrel
