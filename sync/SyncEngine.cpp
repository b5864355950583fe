/*
 * Keeps this computer's store in step with the journals, snapshots and progress files in a shared
 * sync folder. Sync first reads the folder and captures local edits as events, compared against
 * the model last merged, and appends them to this computer's journal. It then replays the merged
 * events onto the best usable snapshot, plans the store writes that make the records match the
 * model, and applies them. Last it publishes its progress and may write a snapshot and shorten its
 * journal. A state file maps local ids to global ids and records how far each computer was merged.
 * It also holds a pending record that is saved before the store is written, so a merge killed
 * midway can be settled by the next run. last_hlc_ is the hybrid clock: everything read raises it,
 * so new events sort after them.
 */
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
#include "sync/Snapshot.h"

namespace quibrel {

namespace fmt = journal_format;

namespace {

constexpr char kSource[] = "sync\\SyncEngine";
constexpr uint32_t kLineProblem = 1;

std::string Reason(int error) { return std::strerror(error); }

// Each gid takes 12 bytes, the device followed by the seq. The count bounds below rely on that
// size.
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
  // Each entry takes 12 bytes. For example, 100 bytes left allow at most 8 entries, so a forged
  // count fails here and never drives the loop. A repeated device keeps its last seq.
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
  // Each entry is a 4-byte local id plus a 12-byte gid.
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
  // The resize comes after the bound, so the vector is never sized beyond what the bytes can fill.
  gids->resize(n);
  for (Gid& g : *gids)
    if (!GetGid(in, &g)) return false;
  return true;
}

// If two local ids share a gid, the larger one wins, because the map is walked in ascending order
// and later entries overwrite.
std::map<Gid, int32_t> Inverse(const std::map<int32_t, Gid>& ids) {
  std::map<Gid, int32_t> out;
  for (const auto& [local, gid] : ids) out[gid] = local;
  return out;
}

}  // namespace

SyncEngine::SyncEngine(StoreEnv& env, LocalRecords& records, Options options)
    : env_(env), records_(records), options_(std::move(options)) {
  // With no clock supplied, the clock is wall time in milliseconds since the epoch.
  if (!options_.now_ms)
    options_.now_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  std::string folder = options_.state_folder;
  // A slash is added only to a non-empty folder. An empty folder leaves the file names relative.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  state_path_ = folder + fmt::kStateFile;
  base_path_ = folder + fmt::kBaseFile;
  // LoadState is false only when the state file is absent. A state file that exists but is refused
  // keeps this path from running.
  if (!LoadState()) {
    device_ = options_.new_device;
    std::random_device random;
    while (device_ == 0) device_ = static_cast<uint64_t>(random()) << 32 | random();
    name_ = options_.device_name;
    state_ = State{};
    // A failed save lands in load_problems_, and the first Sync then reports it and does nothing
    // else.
    SaveState(&load_problems_);
  }
}

bool SyncEngine::LoadState() {
  std::string bytes;
  // File layout: a magic, then at offset 8 the payload length and at offset 12 the payload's
  // CRC-32C, with the payload from offset 16.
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
  // The length must match exactly, so both a truncated file and trailing bytes are refused.
  if (n != bytes.size() - 16) return refuse("cut off");
  std::string_view payload(bytes.data() + 16, n);
  if (store_codec::Crc32c(payload) != store_codec::GetU32(p + 12)) return refuse("checksum mismatch");
  RecordReader in(payload);
  State state;
  uint32_t count = 0, pending = 0;
  // Fields are read in the order SaveState writes them. device_ and name_ are read straight into
  // the engine.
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
  // All bytes must be used up and the device must be non-zero. state_ is replaced only after every
  // check passes.
  if (!ok || in.remaining() != 0 || device_ == 0) return refuse("malformed");
  state_ = std::move(state);
  return true;
}

bool SyncEngine::SaveState(std::vector<std::string>* problems) {
  // The whole state is rewritten each time, never patched.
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
  // The resize pads the header with zeros to 16 bytes. The length and checksum then go at offsets
  // 8 and 12.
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
  LogErrorOrStderr(kSource, kLineProblem, message);
  // Every problem is logged. It is also collected when a list is given.
  if (problems) problems->push_back(std::move(message));
}

uint64_t SyncEngine::Tick() {
  // A negative wall clock counts as 0. The milliseconds sit above the counter bits.
  const uint64_t physical = static_cast<uint64_t>(std::max<int64_t>(options_.now_ms(), 0)) << fmt::kHlcCounterBits;
  // The result is always larger than the last one, even when the wall clock stands still or goes
  // back. If last_hlc_ already equals the shifted time, the tick is that plus 1.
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

// With own_only, only this computer's journal and progress file are read. False means the folder
// is missing or cannot be listed, or this computer's journal exists but cannot be read.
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
  // Copies of one journal are taken in one order on every computer; the own journal first, as a
  // conflict copy of it is checked against it.
  std::sort(names.begin(), names.end());
  // Sorting first and then partitioning stably puts this computer's journal first and leaves the
  // rest in name order.
  std::stable_partition(names.begin(), names.end(), [&](const std::string& n) { return n == own_name; });
  const int64_t now = options_.now_ms();
  bool own_read = false;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    const std::optional<uint64_t> snapshot_of = OwnFileDevice(name, fmt::kSnapshotSuffix);
    const std::optional<uint64_t> progress_of = OwnFileDevice(name, fmt::kProgressSuffix);
    if ((snapshot_of && !own_only) || progress_of) {
      // With own_only, only this computer's progress is read, which is enough to raise the clock.
      if (progress_of && own_only && *progress_of != device_) continue;
      std::string bytes, why;
      if (const int error = ReadWholeFile(env_, path, fmt::kMaxJournalSize, &bytes); error != 0) {
        if (error != ENOENT) Problem(problems, "The file " + path + " cannot be read: " + Reason(error));
        continue;
      }
      Snapshot snapshot;
      Progress progress;
      const bool sound = snapshot_of ? DecodeSnapshot(bytes, now, &snapshot, &why)
                                     : DecodeProgress(bytes, now, &progress, &why);
      const uint64_t claimed = snapshot_of ? snapshot.device : progress.device;
      // The device inside the file must match the one in its name, or the file is refused.
      if (!sound || claimed != (snapshot_of ? *snapshot_of : *progress_of)) {
        Problem(problems, "The file " + path + " is damaged or claims another computer (" +
                              (sound ? "device " + DeviceHex(claimed) : why) + "); it was not used.");
        continue;
      }
      if (snapshot_of) {
        // New events must sort above any snapshot's cut.
        last_hlc_ = std::max(last_hlc_, snapshot.cut);
        journals->snapshots[*snapshot_of] = std::move(snapshot);
      } else {
        // This computer's later events must stay above the clock it published, restart or not.
        if (*progress_of == device_) last_hlc_ = std::max(last_hlc_, progress.clock);
        journals->known.insert(*progress_of);
        journals->progress[*progress_of] = std::move(progress);
      }
      continue;
    }
    const std::optional<uint64_t> device = JournalDevice(name);
    // Names that are not journals are skipped, and with own_only so is every journal but this
    // computer's.
    if (!device || (own_only && name != own_name)) continue;
    std::string bytes;
    if (const int error = ReadWholeFile(env_, path, fmt::kMaxJournalSize, &bytes); error != 0) {
      // A missing journal of this computer's own is no problem: Append starts it with a header.
      if (name == own_name && error == ENOENT) continue;
      Problem(problems, "The journal " + path + " cannot be read: " + Reason(error));
      // Appending to a journal of our own that cannot be read would start it over.
      if (name == own_name) return false;
      continue;
    }
    JournalContent content = DecodeJournal(bytes, now);
    // A header naming another device than the file name means the whole file is skipped.
    if (content.has_header && content.header.device != *device) {
      Problem(problems, "The journal " + path + " claims the device id " + DeviceHex(content.header.device) +
                            "; it was not merged.");
      continue;
    }
    journals->known.insert(*device);
    if (name == own_name) {
      own_read = true;
      // Without a header, the journal counts as starting at seq 1.
      journals->own_first = content.has_header ? content.header.first_seq : 1;
      journals->own = std::move(content.events);
      // Appends go at the end of the sound bytes. Without a header, own_end is 0, so Append writes
      // one.
      journals->own_end = content.has_header ? content.sound_end : 0;
      // A torn tail of our own is what a killed append leaves; the next append cuts it off.
      continue;
    }
    if (!content.problem.empty())
      Problem(problems, "The journal " + path + " is damaged or incomplete at " + content.problem +
                            "; only the records before it were merged.");
    const uint32_t first = content.header.first_seq;
    std::vector<Event>& events = content.events;
    if (*device == device_) {
      // A copy of this computer's journal agrees with it where both hold events, and holds none
      // after it.
      for (size_t i = 0; i < events.size(); ++i) {
        const uint32_t seq = events[i].seq;
        // Events are compared by seq with own, which starts at own_first.
        if (seq < journals->own_first) continue;
        if (seq > journals->own_last()) {
          Problem(problems, "The journal " + path + " claims this computer's device id with events it never wrote; "
                                "it was not merged.");
          break;
        }
        // Index by offset: seq minus own_first.
        if (!(journals->own[seq - journals->own_first] == events[i])) {
          Problem(problems, "The journal " + path + " differs from another copy of this computer's journal at event " +
                                std::to_string(seq) + "; the rest of it was not merged.");
          break;
        }
      }
      continue;
    }
    if (content.has_header) journals->names[*device] = content.header.name;
    if (events.empty()) continue;
    Held& held = journals->others[*device];
    if (held.events.empty()) {
      held.first = first;
      held.events = std::move(events);
      continue;
    }
    // Copies of one journal agree where they overlap; together they hold the events of both, and
    // of two that leave a gap between them the later one is kept.
    const uint32_t last = first - 1 + static_cast<uint32_t>(events.size());
    // The overlap of the copy with what is held. With held 1..10 and a copy of 8..12, events 8..10
    // are compared, then 11..12 are appended.
    const uint32_t from = std::max(first, held.first), to = std::min(last, held.last());
    uint32_t differs = 0;
    // The from <= to test makes an empty overlap compare nothing.
    for (uint32_t seq = from; seq <= to && from <= to; ++seq)
      if (!(held.events[seq - held.first] == events[seq - first])) {
        differs = seq;
        break;
      }
    if (differs) {
      Problem(problems, "The journal " + path + " differs from another copy of the journal of " + DeviceHex(*device) +
                            " at event " + std::to_string(differs) + "; the rest of it was not merged.");
      continue;
    }
    // A copy that starts past held.last()+1 replaces what is held. With held 1..4 and a copy of
    // 7..9, 7..9 is kept. A copy that ends before the held events start, with a gap, is dropped by
    // the tests below.
    if (first > held.last() + 1) {
      held.first = first;
      held.events = std::move(events);
      continue;
    }
    if (last > held.last())
      for (uint32_t seq = held.last() + 1; seq <= last; ++seq) held.events.push_back(events[seq - first]);
    // A copy that starts earlier and reaches the held events is put in front. With held 5..9 and a
    // copy of 2..6, events 2..4 are inserted and first becomes 2.
    if (first < held.first && last + 1 >= held.first) {
      held.events.insert(held.events.begin(), events.begin(), events.begin() + (held.first - first));
      held.first = first;
    }
  }
  if (!own_only) {
    std::string bytes, why;
    Snapshot kept;
    // The snapshot this computer last started from, kept beside the state file. A missing file is
    // not reported.
    const int error = ReadWholeFile(env_, base_path_, fmt::kMaxJournalSize, &bytes);
    if (error == 0 && DecodeSnapshot(bytes, now, &kept, &why)) {
      journals->kept = std::move(kept);
    } else if (error != ENOENT) {
      Problem(problems, "This computer's copy of the snapshot it started from, " + base_path_ + ", cannot be used (" +
                            (error ? Reason(error) : why) + "); the journals are read without it.");
    }
  }
  // Without this computer's journal, its journal counts as empty and starting at 1.
  if (!own_read) {
    journals->own_end = 0;
    journals->own_first = 1;
  }
  // The clock is raised past every held event, so new events sort after all of them.
  for (const Event& e : journals->own) last_hlc_ = std::max(last_hlc_, e.hlc);
  for (const auto& [device, held] : journals->others)
    for (const Event& e : held.events) last_hlc_ = std::max(last_hlc_, e.hlc);
  return true;
}

bool SyncEngine::Append(Journals* journals, std::vector<Event> events, std::vector<std::string>* problems) {
  // Nothing to send: no write, and success.
  if (events.empty()) return true;
  std::string bytes;
  // own_end 0 means the file has no sound header yet, so one is written first, starting at
  // own_first.
  if (journals->own_end == 0) bytes = EncodeJournalStart({device_, name_, journals->own_first});
  for (const Event& e : events) bytes += EncodeEventRecord(e);
  const std::string path = options_.sync_folder + "/" + JournalFileName(device_);
  // The bytes go at own_end, the end of what decoded soundly.
  if (const int error = AppendDurably(env_, path, journals->own_end, bytes); error != 0) {
    Problem(problems, "This computer's journal " + path + " cannot be written: " + Reason(error) +
                          "; its changes will be sent later.");
    return false;
  }
  // The in-memory journal follows the file only after the write succeeded.
  journals->own_end += static_cast<int64_t>(bytes.size());
  for (Event& e : events) journals->own.push_back(std::move(e));
  return true;
}

// Picks the usable snapshot with the highest cut. A snapshot is usable when every event from just
// past its frontier up to the limits is held. With passed, its frontier must also lie within the
// limits on every device; without it, only on this one. ok is true when a snapshot qualifies or
// the journals are complete from their start. For example, with frontier {A:40}, A's journal held
// from 41 is usable, but held from 45 leaves 41..44 missing.
const Snapshot* SyncEngine::BaseFor(const Journals& journals, const std::map<uint64_t, uint32_t>& limits, bool passed,
                                    bool* ok) const {
  auto limit = [&](uint64_t device) {
    // This computer's limit is always its whole journal.
    if (device == device_) return journals.own_last();
    auto it = limits.find(device);
    return it == limits.end() ? 0u : it->second;
  };
  // Every event past `upto` (and within the limits) is held, from where its journal starts.
  auto held_past = [&](const std::map<uint64_t, uint32_t>& upto) {
    auto below = [&](uint64_t device) {
      auto it = upto.find(device);
      return it == upto.end() ? 0u : it->second;
    };
    // The own journal must start no later than just past the frontier, unless it holds nothing
    // past it.
    if (journals.own_first > below(device_) + 1 && journals.own_last() > below(device_)) return false;
    for (const auto& [device, held] : journals.others)
      if (limit(device) > below(device) && held.first > below(device) + 1) return false;
    for (const auto& [device, seq] : limits)
      if (device != device_ && seq > below(device) && !journals.others.count(device)) return false;
    return true;
  };
  const Snapshot* best = nullptr;
  auto consider = [&](const Snapshot& snapshot) {
    bool usable = held_past(snapshot.frontier);
    for (const auto& [device, seq] : snapshot.frontier)
      if ((passed || device == device_) && limit(device) < seq) usable = false;
    if (usable && (!best || snapshot.cut > best->cut)) best = &snapshot;
  };
  for (const auto& [writer, snapshot] : journals.snapshots) consider(snapshot);
  if (journals.kept) consider(*journals.kept);
  *ok = best || held_past({});
  return best;
}

// Replays, on top of the base's model, every event past the base's frontier: all of this
// computer's events, and for other devices those up to merged. The pointers refer to events inside
// journals, which must outlive the Replay call.
SyncModel SyncEngine::ModelOf(const Journals& journals, const std::map<uint64_t, uint32_t>& merged,
                              const Snapshot* base) const {
  auto past = [&](uint64_t device) {
    if (!base) return 0u;
    auto it = base->frontier.find(device);
    return it == base->frontier.end() ? 0u : it->second;
  };
  std::vector<const Event*> events;
  for (const Event& e : journals.own)
    if (e.seq > past(device_)) events.push_back(&e);
  for (const auto& [device, held] : journals.others) {
    auto it = merged.find(device);
    const uint32_t upto = it == merged.end() ? 0 : it->second;
    for (const Event& e : held.events) {
      // Held events rise by seq, so the first past merged ends the scan.
      if (e.seq > upto) break;
      if (e.seq > past(device)) events.push_back(&e);
    }
  }
  return SyncModel::Replay(std::move(events), base ? &base->model : nullptr);
}

bool SyncEngine::Baseline(const Journals& journals, const std::map<uint64_t, uint32_t>& merged,
                          SyncModel* model) const {
  bool ok = false;
  const Snapshot* base = BaseFor(journals, merged, true, &ok);
  // The model is left untouched when no base can be found.
  if (ok) *model = ModelOf(journals, merged, base);
  return ok;
}

int64_t SyncEngine::compact_at_bytes() const {
  // A positive option overrides the format's default threshold.
  return options_.compact_at_bytes > 0 ? options_.compact_at_bytes : fmt::kCompactAtBytes;
}

void SyncEngine::Publish(Journals* journals, const Snapshot* base, const std::map<uint64_t, uint32_t>& merged,
                         std::vector<std::string>* problems) {
  Progress progress;
  progress.device = device_;
  // The clock is last_hlc_ after everything read and sent this run. All later events of this
  // computer lie above it.
  progress.clock = last_hlc_;
  // base_cut 0 means no snapshot was started from, so every event is still needed.
  progress.base_cut = base ? base->cut : 0;
  progress.merged = merged;
  // The merged map also records how far this computer's own journal runs.
  if (journals->own_last() > 0) progress.merged[device_] = journals->own_last();
  auto it = journals->progress.find(device_);
  // An unchanged progress file is not rewritten.
  if (it != journals->progress.end() && it->second == progress) return;
  const std::string path = options_.sync_folder + "/" + ProgressFileName(device_);
  if (const int error = env_.WriteWholeFile(path, EncodeProgress(progress)); error != 0) {
    Problem(problems, "This computer's progress " + path + " cannot be written: " + Reason(error) +
                          "; old journal parts are kept until it can.");
    return;
  }
  journals->progress[device_] = std::move(progress);
  journals->known.insert(device_);
}

void SyncEngine::Compact(Journals* journals, const Snapshot* base, std::vector<std::string>* problems) {
  auto past = [&](uint64_t device) {
    if (!base) return 0u;
    auto it = base->frontier.find(device);
    return it == base->frontier.end() ? 0u : it->second;
  };
  auto size = [](const Event& e) {
    // An estimate of an event's encoded size, not its exact length: a fixed 56 bytes plus the
    // record header plus 2 bytes per character of text.
    return fmt::kRecordHeaderSize + 56 + 2 * static_cast<int64_t>(e.text.size() + e.text2.size());
  };
  int64_t bytes = 0;
  for (const Event& e : journals->own)
    if (e.seq > past(device_)) bytes += size(e);
  for (const auto& [device, held] : journals->others)
    for (const Event& e : held.events)
      if (e.seq > past(device)) bytes += size(e);
  // A snapshot is made only once the events past the base reach the threshold.
  if (bytes < compact_at_bytes()) return;
  // The cut: the lowest clock any known computer published. Every event at or below it is one
  // that computer had written when it published, so it is here once its journal is here that far.
  uint64_t cut = ~uint64_t{0};
  for (uint64_t device : journals->known) {
    auto p = journals->progress.find(device);
    // A known computer without progress gives no clock, so no cut can be proven.
    if (p == journals->progress.end()) return;  // a computer that never told how far it is
    cut = std::min(cut, p->second.clock);
    auto own = p->second.merged.find(device);
    const uint32_t written = own == p->second.merged.end() ? 0 : own->second;
    const uint32_t here = device == device_ ? journals->own_last()
                          : journals->others.count(device) ? journals->others[device].last()
                                                           : 0;
    // Every known computer's own events up to what it published must be here, held or inside the
    // base. For example, B published 30, B is held to 25 and the base frontier for B is 20: the
    // larger is 25, below 30, so nothing is written.
    if (written > std::max(here, past(device))) return;
  }
  // A cut no later than the base's would add nothing.
  if (base && cut <= base->cut) return;
  Snapshot snapshot;
  snapshot.device = device_;
  snapshot.cut = cut;
  // The new frontier starts from the base's, so devices with nothing past the cut keep their
  // entries.
  if (base) snapshot.frontier = base->frontier;
  std::vector<const Event*> events;
  auto take = [&](uint64_t device, const std::vector<Event>& list) {
    for (const Event& e : list) {
      if (e.seq <= past(device)) continue;
      if (e.hlc > cut) break;  // a journal's clocks rise
      events.push_back(&e);
      snapshot.frontier[device] = e.seq;
    }
  };
  take(device_, journals->own);
  for (const auto& [device, held] : journals->others) take(device, held.events);
  snapshot.model = SyncModel::Replay(std::move(events), base ? &base->model : nullptr);
  std::string why;
  // An empty encoding means the snapshot did not fit in one record, and why says which part.
  const std::string encoded = EncodeSnapshot(snapshot, &why);
  const std::string path = options_.sync_folder + "/" + SnapshotFileName(device_);
  if (encoded.empty()) {
    Problem(problems, "No snapshot was written, so the journals keep growing: " + why + ".");
    return;
  }
  // The snapshot replaces this computer's earlier one in the sync folder.
  if (const int error = env_.WriteWholeFile(path, encoded); error != 0) {
    Problem(problems, "The snapshot " + path + " cannot be written: " + Reason(error) + ".");
  }
  // The next merge starts from it; this one's base stays as it was.
}

// Keeps a copy of the snapshot this merge started from in the state folder. The next Compact by
// its writer replaces the file in the sync folder, and ReadJournals still offers this copy as a
// base. The copy is rewritten only when a different snapshot, by cut or by writer, was used.
void SyncEngine::KeepBase(Journals* journals, const Snapshot* base, std::vector<std::string>* problems) {
  if (!base || (journals->kept && journals->kept->cut == base->cut && journals->kept->device == base->device)) return;
  std::string why;
  const std::string bytes = EncodeSnapshot(*base, &why);
  if (bytes.empty() || env_.WriteWholeFile(base_path_, bytes) != 0) {
    Problem(problems, "The snapshot this merge started from cannot be kept in " + base_path_ +
                          "; this computer keeps telling the others it needs their older events.");
    return;
  }
  // kept then matches the base, and Sync publishes kept's cut as this computer's base_cut.
  journals->kept = *base;
}

// Rewrites this computer's journal without the events that the base snapshot holds, once every
// known computer's progress shows a base at least that late.
void SyncEngine::DropOwnStart(Journals* journals, const Snapshot* base, std::vector<std::string>* problems) {
  if (!base) return;
  auto it = base->frontier.find(device_);
  // Nothing to drop when the snapshot holds none of the events still in the journal, or when there
  // is no journal file yet.
  if (it == base->frontier.end() || it->second < journals->own_first || journals->own_end == 0) return;
  const uint32_t upto = it->second;
  // Every known computer starts from this snapshot or a later one, so none needs these events.
  for (uint64_t device : journals->known) {
    auto p = journals->progress.find(device);
    if (p == journals->progress.end() || p->second.base_cut < base->cut) return;
  }
  std::string bytes = EncodeJournalStart({device_, name_, upto + 1});
  // For example, with own_first 1 and upto 40, the kept events start at index 40, which is seq 41.
  std::vector<Event> kept(journals->own.begin() + (upto + 1 - journals->own_first), journals->own.end());
  for (const Event& e : kept) bytes += EncodeEventRecord(e);
  const std::string path = options_.sync_folder + "/" + JournalFileName(device_);
  // The whole file is replaced, with a new header starting at upto+1.
  if (const int error = env_.WriteWholeFile(path, bytes); error != 0) {
    Problem(problems, "This computer's journal " + path + " cannot be rewritten without its old events: " +
                          Reason(error) + "; it keeps them.");
    return;
  }
  journals->own_first = upto + 1;
  journals->own = std::move(kept);
  journals->own_end = static_cast<int64_t>(bytes.size());
}

// Compares the local records with the baseline and turns the differences into events, numbered
// from *next_seq upward. Unmapped local records become create events, and their new gids are
// recorded in state_ at once. Mapped records yield one set event per differing field. Mapped
// records gone locally yield remove events, and their mappings are dropped. Records that the
// baseline holds as removed, or does not hold, produce no edits.
std::vector<Event> SyncEngine::Capture(const SyncModel& baseline, const LocalSnapshot& local, uint32_t* next_seq) {
  std::vector<Event> out;
  auto add = [&](EventKind kind, const Gid& target) -> Event& {
    out.push_back(NewEvent(kind, (*next_seq)++));
    // A create has no target yet, so it targets its own gid.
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
      // field carries the repeat percent, clamped to 0..100. number carries the default count,
      // clamped to 0..kMaxStudyWeight.
      e.field = static_cast<uint32_t>(std::clamp(t.repeat_percent, 0, 100));
      e.number = std::clamp(e.number, 0, KnowledgeStore::kMaxStudyWeight);
      state_.trees[t.id] = e.id();
      continue;
    }
    auto it = baseline.trees().find(mapped->second);
    // A tree removed in the merged model is not edited back to life.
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
    // The mapping goes even when no remove event is sent, because the record is gone here.
    it = state_.trees.erase(it);
  }
  for (const LocalUnit& u : local.units) {
    local_units.insert(u.id);
    auto tree = state_.trees.find(u.tree_id);
    // Trees are handled first, so a tree created in this same capture is already mapped.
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
    // A unit moved locally to another tree sends the new tree's gid.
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

// Plans the store writes that make the local records match the model. A tree is written with all
// its shown units only when something differs: a field, a unit that is new, changed or moved, or
// the unit order. new_trees and new_units get the gids of records to create, in the order Apply
// creates them: trees in model order, then units in the order of the written trees.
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
      // Units are ordered by creation clock, with the gid breaking ties, so every computer lists
      // them alike.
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
      // A unit counts as placed even when its tree ends up unwritten, so the pass below does not
      // remove it.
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
    // A mapped tree that is removed in the model, or not in it at all, is deleted here.
    if (m == model.trees().end() || !m->second.alive) write.removed_trees.push_back(t.id);
  }
  for (const LocalUnit& u : local.units) {
    // Unmapped units are left for the next capture. Mapped units that no live tree holds are
    // deleted.
    if (placed.count(u.id) || !state_.units.count(u.id)) continue;
    write.removed_units.push_back(u.id);
  }
  return write;
}

// Settles a merge killed after its pending state was saved. Unmapped local ids, sorted ascending,
// are paired with the pending gids, so with pending trees [g1, g2] and new local trees 17 and 18,
// 17 maps to g1 and 18 to g2. The write counts as done only if the counts match and replanning
// against the pending merge finds nothing left to write. Otherwise the state is restored, and this
// run merges again.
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
    SyncModel model;
    written = Baseline(journals, state_.pending_merged, &model) &&
              Plan(model, local, &more_trees, &more_units).empty();
  }
  if (written) {
    // The killed merge finished writing, so its merged counts are adopted.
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
  // Problems from loading stop this run before anything is read or written.
  report.problems = std::move(load_problems_);
  load_problems_.clear();
  if (!report.problems.empty()) return report;
  Journals journals;
  if (!ReadJournals(&journals, &report.problems)) return report;
  // Events this computer counted as sent but its journal lost (a killed append, a journal
  // removed by hand) are sent again: their records are captured afresh.
  const uint32_t own_count = journals.own_last();
  // A gid of this computer's own with a seq beyond its journal names an event that was never kept.
  // Dropping the mapping makes Capture create the record afresh.
  auto lost = [&](const Gid& g) { return g.device == device_ && g.seq > own_count; };
  for (auto* ids : {&state_.trees, &state_.units})
    for (auto it = ids->begin(); it != ids->end();) it = lost(it->second) ? ids->erase(it) : std::next(it);
  SettlePending(journals);

  // 1. capture
  const LocalSnapshot before = records_.Read();
  // New events continue this computer's journal.
  uint32_t next_seq = own_count + 1;
  SyncModel baseline;
  // The baseline is the model as of what was merged last time, so Capture sends only edits made
  // since.
  if (!Baseline(journals, state_.merged, &baseline)) {
    Problem(&report.problems, "The journals in " + options_.sync_folder +
                                  " start after what this computer merged, and no snapshot there covers the gap; "
                                  "nothing was merged. It will be once the snapshot arrives.");
    return report;
  }
  std::vector<Event> captured = Capture(baseline, before, &next_seq);
  report.sent = static_cast<uint32_t>(captured.size());
  // The state names the new records' global ids before the events go out: a kill in between
  // loses the events (sent again as above), never the ids of events sent.
  if (!captured.empty() && (!SaveState(&report.problems) || !Append(&journals, std::move(captured), &report.problems))) {
    report.sent = 0;
    return report;
  }

  // 2. merge
  std::map<uint64_t, uint32_t> held;
  // For other computers, the limit is the last event held from them.
  for (const auto& [device, h] : journals.others)
    if (!h.events.empty()) held[device] = h.last();
  bool usable = false;
  const Snapshot* base = BaseFor(journals, held, false, &usable);
  if (!usable) {
    Problem(&report.problems, "A journal in " + options_.sync_folder +
                                  " starts after events no snapshot there holds; nothing was merged. It will be once "
                                  "the snapshot arrives.");
    return report;
  }
  // What the snapshot holds counts as merged, whether or not its journal arrived this far.
  std::map<uint64_t, uint32_t> merged = held;
  // With a snapshot frontier for A of 50 and A held only to 45, A counts as merged to 50.
  if (base)
    for (const auto& [device, seq] : base->frontier)
      if (device != device_) merged[device] = std::max(merged[device], seq);
  bool new_computer = false;
  for (const auto& [device, seq] : merged) {
    const uint32_t had = state_.merged.count(device) ? state_.merged[device] : 0;
    // received counts newly merged events per device. For example, had 10 and now 15 adds 5.
    if (seq > had) report.received += seq - had;
    if (!state_.known.count(device)) new_computer = true;
  }
  model_ = ModelOf(journals, merged, base);
  std::vector<Gid> new_trees, new_units;
  const LocalSnapshot local = records_.Read();
  MergeWrite write = Plan(model_, local, &new_trees, &new_units);
  if (!write.empty()) {
    try {
      // A store about to take its first merge from an unknown computer is backed up first, and a
      // backup that throws stops the merge.
      if (new_computer) records_.Backup();
    } catch (const std::exception& e) {
      Problem(&report.problems, std::string("No backup of the store could be taken before the first merge from "
                                            "another computer, so nothing was merged: ") +
                                    e.what());
      return report;
    }
    // The pending merge and the gids of the records to create are saved before the store is
    // written, so SettlePending can pair them if the run is killed.
    state_.pending = true;
    state_.pending_merged = merged;
    state_.pending_trees = new_trees;
    state_.pending_units = new_units;
    if (!SaveState(&report.problems)) {
      state_.pending = false;
      return report;
    }
    if (options_.kill_point) options_.kill_point("before-write");
    // Apply returns new tree ids and then new unit ids, in the same order as new_trees and
    // new_units.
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
  // This runs also when there was nothing to write: the merged counts still advance.
  state_.pending = false;
  state_.pending_merged.clear();
  state_.pending_trees.clear();
  state_.pending_units.clear();
  state_.merged = merged;
  for (const auto& [device, seq] : merged) state_.known.insert(device);
  // Compaction runs only once the state names everything merged.
  if (SaveState(&report.problems)) {
    // 4. compaction
    KeepBase(&journals, base, &report.problems);
    // Progress names kept as its base only when a base was used. If KeepBase failed, kept may be
    // an older snapshot, and its smaller cut keeps others' older events from being dropped.
    Publish(&journals, journals.kept && base ? &*journals.kept : nullptr, merged, &report.problems);
    Compact(&journals, base, &report.problems);
    DropOwnStart(&journals, base, &report.problems);
  }

  // This computer comes first, then each merged computer. A name stays empty when no header from
  // that computer was seen.
  report.computers.push_back({device_, name_, journals.own_last(), true});
  for (const auto& [device, seq] : merged)
    report.computers.push_back({device, journals.names[device], seq, false});
  return report;
}

bool SyncEngine::RecordEvent(EventKind kind, const Gid& target, uint32_t field) {
  std::vector<std::string> problems;
  Journals journals;
  // Only this computer's journal and progress are read: enough for the next seq and a clock above
  // its published one.
  if (!ReadJournals(&journals, &problems, true)) return false;
  Event e = NewEvent(kind, journals.own_last() + 1);
  e.target = target;
  e.field = field;
  // number carries XObject::Now().
  e.number = XObject::Now();
  return Append(&journals, {std::move(e)}, &problems);
}

// Replays every held event, not only those merged into the store, so the history can run ahead of
// the store. Returns nothing for a unit that was never synced or that the model does not hold.
std::vector<HistoryEntry> SyncEngine::History(int32_t unit_id, std::vector<std::string>* problems) {
  auto it = state_.units.find(unit_id);
  if (it == state_.units.end()) {
    Problem(problems, "Unit " + std::to_string(unit_id) + " has not been synced yet.");
    return {};
  }
  Journals journals;
  if (!ReadJournals(&journals, problems)) return {};
  std::map<uint64_t, uint32_t> held;
  for (const auto& [device, h] : journals.others)
    if (!h.events.empty()) held[device] = h.last();
  bool ok = false;
  const Snapshot* base = BaseFor(journals, held, false, &ok);
  if (!ok) {
    Problem(problems, "A journal in " + options_.sync_folder + " starts after events no snapshot there holds.");
    return {};
  }
  const SyncModel model = ModelOf(journals, held, base);
  auto unit = model.units().find(it->second);
  return unit == model.units().end() ? std::vector<HistoryEntry>() : unit->second.history;
}

bool SyncEngine::RecordAnswer(int32_t unit_id, bool right) {
  auto it = state_.units.find(unit_id);
  if (it == state_.units.end()) return false;  // the next Sync sends its count instead
  // field is 1 for a right answer, 0 for a wrong one.
  return RecordEvent(EventKind::kAnswer, it->second, right ? 1 : 0);
}

bool SyncEngine::RecordReset(int32_t tree_id) {
  auto it = state_.trees.find(tree_id);
  // An unmapped tree sends no reset.
  if (it == state_.trees.end()) return false;
  return RecordEvent(EventKind::kReset, it->second, 0);
}

}  // namespace quibrel
