/*
 * Names, encodes and decodes the snapshot and progress files. Both files are a magic followed by
 * records framed as in a journal. The local Records class walks them with NextRecord and keeps
 * only the first failure as one "byte N: reason" message, so each decode step can simply return
 * records.Fail. DecodeSnapshot checks the header, then exactly the announced number of tree and
 * unit records in strictly rising gid order with clocks not past the cut. It rebuilds the model
 * with SyncModel::Restore only after every check passes.
 */
#include "sync/Snapshot.h"

#include <cstring>

#include "store/KnowledgeStore.h"
#include "store/RecordStream.h"
#include "sync/Journal.h"
#include "sync/JournalFormat.h"

namespace quibrel {

namespace fmt = journal_format;

namespace {

void PutGid(RecordWriter& out, const Gid& g) {
  out.U64(g.device);
  out.U32(g.seq);
}
// A gid whose device is 0 is refused.
bool GetGid(RecordReader& in, Gid* g) { return in.U64(&g->device) && in.U32(&g->seq) && g->device != 0; }

void PutSeqs(RecordWriter& out, const std::map<uint64_t, uint32_t>& seqs) {
  out.U32(static_cast<uint32_t>(seqs.size()));
  for (const auto& [device, seq] : seqs) {
    out.U64(device);
    out.U32(seq);
  }
}
// Devices strictly rising, none 0: one journal, one entry.
bool GetSeqs(RecordReader& in, std::map<uint64_t, uint32_t>* seqs) {
  uint32_t n = 0;
  // Each entry takes 12 bytes, so the count cannot promise more than the record holds. For
  // example, 30 remaining bytes allow at most 2 entries.
  if (!in.U32(&n) || n > in.remaining() / 12) return false;
  uint64_t last = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t device = 0;
    uint32_t seq = 0;
    // Because last starts at 0, device 0 is refused, and so are repeated or falling devices.
    if (!in.U64(&device) || !in.U32(&seq) || device <= last) return false;
    (*seqs)[device] = seq;
    last = device;
  }
  return true;
}

void PutHistory(RecordWriter& out, const std::vector<HistoryEntry>& history) {
  out.U32(static_cast<uint32_t>(history.size()));
  for (const HistoryEntry& h : history) {
    out.U64(h.hlc);
    out.U64(h.device);
    out.U32(static_cast<uint32_t>(h.field));
    out.Wide(h.text);
  }
}
bool GetHistory(RecordReader& in, uint64_t latest, std::vector<HistoryEntry>* history) {
  uint32_t n = 0;
  // An entry takes 24 bytes at least: the count cannot promise more than the record holds.
  if (!in.U32(&n) || n > in.remaining() / 24) return false;
  // Resizing is bounded by the count check above, so a forged count cannot force a huge
  // allocation.
  history->resize(n);
  for (HistoryEntry& h : *history) {
    uint32_t field = 0;
    // A field number past kLastField, or a clock beyond the accepted future bound, ends the read.
    if (!in.U64(&h.hlc) || !in.U64(&h.device) || !in.U32(&field) || !in.Wide(&h.text) || field > kLastField ||
        h.hlc > latest)
      return false;
    h.field = static_cast<Field>(field);
  }
  return true;
}

bool InRange(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// The framed records of a file that starts with `magic`, one at a time.
class Records {
 public:
  // On a magic failure at_ stays 0 and failed_ is set, so every later Next returns false without
  // reading.
  Records(std::string_view bytes, const char* magic, std::string* problem) : bytes_(bytes), problem_(problem) {
    if (bytes.size() < static_cast<size_t>(fmt::kMagicSize) || std::memcmp(bytes.data(), magic, fmt::kMagicSize) != 0)
      Fail(bytes.size() < static_cast<size_t>(fmt::kMagicSize) ? "cut off" : "not the file it is named as");
    else
      at_ = fmt::kMagicSize;
  }
  bool Next(RecordReader* reader) {
    if (failed_) return false;
    // start_ remembers where this record began, so a failure reports that offset rather than the
    // advanced one.
    start_ = at_;
    std::string_view payload;
    std::string why;
    if (!NextRecord(bytes_, &at_, &payload, &why)) return Fail(why);
    *reader = RecordReader(payload);
    return true;
  }
  bool Fail(const std::string& why) {
    // Only the first failure's message is kept; later Fail calls just return false.
    if (!failed_) *problem_ = "byte " + std::to_string(start_) + ": " + why;
    failed_ = true;
    return false;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::string* problem_;
  size_t at_ = 0, start_ = 0;
  bool failed_ = false;
};

// Uses the same future bound as DecodeJournal: now plus kMaxClockLeadMs, with a zero counter.
uint64_t LatestHlc(int64_t now_ms) {
  return static_cast<uint64_t>(now_ms + fmt::kMaxClockLeadMs) << fmt::kHlcCounterBits;
}

}  // namespace

std::string SnapshotFileName(uint64_t device) { return DeviceHex(device) + fmt::kSnapshotSuffix; }
std::string ProgressFileName(uint64_t device) { return DeviceHex(device) + fmt::kProgressSuffix; }

std::optional<uint64_t> OwnFileDevice(const std::string& name, const char* suffix) {
  const size_t digits = fmt::kDeviceHexDigits;
  // Only the exact "<16 hex digits><suffix>" form is accepted. Unlike JournalDevice, this admits
  // no conflict copies. For example, "00000000000000ab.snapshot" gives 0xab.
  if (name.size() != digits + std::strlen(suffix) || name.compare(digits, std::string::npos, suffix) != 0)
    return std::nullopt;
  uint64_t device = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    device = device << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return device == 0 ? std::nullopt : std::optional<uint64_t>(device);
}

std::string EncodeSnapshot(const Snapshot& s, std::string* problem) {
  std::string bytes(fmt::kSnapshotMagic, fmt::kMagicSize);
  RecordWriter head;
  head.U32(fmt::kSnapshotKind);
  head.U64(s.device);
  head.U64(s.cut);
  // The header carries the totals that DecodeSnapshot later checks the records against.
  head.U64(s.model.answer_events());
  head.U32(static_cast<uint32_t>(s.model.trees().size()));
  head.U32(static_cast<uint32_t>(s.model.units().size()));
  PutSeqs(head, s.frontier);
  bytes += FrameRecord(head.bytes());
  auto add = [&](RecordWriter& out, const Gid& gid) {
    // The size is checked after the record is built, because NextRecord would refuse anything
    // longer when it is read back.
    if (out.bytes().size() > fmt::kMaxRecordSize) {
      *problem = "the record of " + DeviceHex(gid.device) + "/" + std::to_string(gid.seq) +
                 " with its history is larger than one record may be";
      return false;
    }
    bytes += FrameRecord(out.bytes());
    return true;
  };
  // DecodeSnapshot accepts trees and units only in strictly rising gid order.
  for (const auto& [gid, t] : s.model.trees()) {
    RecordWriter out;
    out.U32(fmt::kSnapshotTreeKind);
    PutGid(out, gid);
    out.U32(t.alive ? 1 : 0);
    out.U64(t.created_hlc);
    out.Wide(t.name);
    out.Wide(t.description);
    out.I32(t.default_count);
    out.I32(t.repeat_percent);
    PutHistory(out, t.history);
    // An empty result marks failure, since a real snapshot always holds at least its 8 magic
    // bytes; only then is problem set.
    if (!add(out, gid)) return {};
  }
  for (const auto& [gid, u] : s.model.units()) {
    RecordWriter out;
    out.U32(fmt::kSnapshotUnitKind);
    PutGid(out, gid);
    PutGid(out, u.tree);
    out.U32(u.alive ? 1 : 0);
    out.U64(u.created_hlc);
    out.Wide(u.name);
    out.Wide(u.description);
    out.I32(u.remaining);
    out.U64(u.answers);
    PutHistory(out, u.history);
    if (!add(out, gid)) return {};
  }
  return bytes;
}

bool DecodeSnapshot(std::string_view bytes, int64_t now_ms, Snapshot* s, std::string* problem) {
  Records records(bytes, fmt::kSnapshotMagic, problem);
  const uint64_t latest = LatestHlc(now_ms);
  // A placeholder reader; each successful Next replaces it.
  RecordReader in("");
  uint32_t kind = 0, tree_count = 0, unit_count = 0;
  uint64_t answer_events = 0;
  // When Next fails, Records has already written the problem.
  if (!records.Next(&in)) return false;
  if (!in.U32(&kind) || kind != fmt::kSnapshotKind || !in.U64(&s->device) || !in.U64(&s->cut) ||
      !in.U64(&answer_events) || !in.U32(&tree_count) || !in.U32(&unit_count) || !GetSeqs(in, &s->frontier) ||
      in.remaining() != 0 || s->device == 0)
    return records.Fail("not a snapshot header");
  if (s->cut > latest) return records.Fail("a clock far in the future");
  std::map<Gid, ModelTree> trees;
  std::map<Gid, ModelUnit> units;
  uint64_t answers = 0;
  for (uint32_t i = 0; i < tree_count; ++i) {
    if (!records.Next(&in)) return false;
    ModelTree t;
    uint32_t alive = 0;
    if (!in.U32(&kind) || kind != fmt::kSnapshotTreeKind || !GetGid(in, &t.gid) || !in.U32(&alive) ||
        !in.U64(&t.created_hlc) || !in.Wide(&t.name) || !in.Wide(&t.description) || !in.I32(&t.default_count) ||
        !in.I32(&t.repeat_percent) || !GetHistory(in, latest, &t.history) || in.remaining() != 0 || alive > 1)
      return records.Fail("a malformed tree");
    // These are the same ranges DecodeJournal accepts for a tree creation. No tree may be created
    // after the snapshot's cut.
    if (!InRange(t.default_count, 0, KnowledgeStore::kMaxStudyWeight) || !InRange(t.repeat_percent, 0, 100) ||
        t.created_hlc > s->cut)
      return records.Fail("a tree out of range");
    // Gids must rise strictly, which refuses duplicates and lets emplace_hint append at the end.
    if (!trees.empty() && !(trees.rbegin()->first < t.gid)) return records.Fail("trees out of order");
    t.alive = alive == 1;
    trees.emplace_hint(trees.end(), t.gid, std::move(t));
  }
  for (uint32_t i = 0; i < unit_count; ++i) {
    if (!records.Next(&in)) return false;
    ModelUnit u;
    uint32_t alive = 0;
    if (!in.U32(&kind) || kind != fmt::kSnapshotUnitKind || !GetGid(in, &u.gid) || !GetGid(in, &u.tree) ||
        !in.U32(&alive) || !in.U64(&u.created_hlc) || !in.Wide(&u.name) || !in.Wide(&u.description) ||
        !in.I32(&u.remaining) || !in.U64(&u.answers) || !GetHistory(in, latest, &u.history) || in.remaining() != 0 ||
        alive > 1)
      return records.Fail("a malformed unit");
    // answers never exceeds answer_events here, so the subtraction cannot wrap. For example, with
    // a total of 10 and 7 counted so far, a unit with 4 is refused.
    if (u.created_hlc > s->cut || u.answers > answer_events - answers) return records.Fail("a unit out of range");
    if (!units.empty() && !(units.rbegin()->first < u.gid)) return records.Fail("units out of order");
    u.alive = alive == 1;
    answers += u.answers;
    units.emplace_hint(units.end(), u.gid, std::move(u));
  }
  // Next moves start_ to the extra record, so the message names its offset. If that record is
  // itself broken, its own reason is kept instead.
  if (!records.AtEnd()) {
    records.Next(&in);
    return records.Fail("more records than the header names");
  }
  // The per-unit answers must add up to exactly the header's total.
  if (answers != answer_events) return records.Fail("answers that do not add up");
  // The model is replaced only after every check has passed. On failure, the header fields read
  // earlier are left in *s.
  s->model = SyncModel::Restore(std::move(trees), std::move(units), answer_events);
  return true;
}

std::string EncodeProgress(const Progress& p) {
  RecordWriter out;
  out.U32(fmt::kProgressKind);
  out.U64(p.device);
  out.U64(p.clock);
  out.U64(p.base_cut);
  PutSeqs(out, p.merged);
  return std::string(fmt::kProgressMagic, fmt::kMagicSize) + FrameRecord(out.bytes());
}

bool DecodeProgress(std::string_view bytes, int64_t now_ms, Progress* p, std::string* problem) {
  Records records(bytes, fmt::kProgressMagic, problem);
  RecordReader in("");
  uint32_t kind = 0;
  if (!records.Next(&in)) return false;
  if (!in.U32(&kind) || kind != fmt::kProgressKind || !in.U64(&p->device) || !in.U64(&p->clock) ||
      !in.U64(&p->base_cut) || !GetSeqs(in, &p->merged) || in.remaining() != 0 || p->device == 0)
    return records.Fail("not a progress record");
  // The progress clock must lie within the future bound, and the snapshot cut it started from
  // cannot be later than its clock.
  if (p->clock > LatestHlc(now_ms) || p->base_cut > p->clock) return records.Fail("a clock out of range");
  // A progress file holds exactly one record after the magic.
  if (!records.AtEnd()) {
    records.Next(&in);
    return records.Fail("more than one record");
  }
  return true;
}

}  // namespace quibrel
