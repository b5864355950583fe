/*
 * Tests decoding of sync journals and snapshots, and the sync engine's refusals to merge doubtful
 * files. Journals are built by ThreeEvents: a header plus three tree-create events from one
 * device, seq 1 to 3, clocked just before kNow. Tests damage them at offsets found by RecordAt,
 * which walks the length prefixes, then check how many events survive and that the problem text
 * contains an expected phrase. Snapshot tests encode ThreeTreesSnapshot, check a byte-exact round
 * trip, and then either damage bytes or alter fields before encoding. The engine tests run a
 * SyncEngine over MemoryEnv and EmptyRecords, and count Apply calls to tell whether anything was
 * written.
 */
#include "sync/Journal.h"

#include <gtest/gtest.h>

#include <functional>

#include "store/StoreCodec.h"
#include "sync/JournalFormat.h"
#include "sync/Snapshot.h"
#include "sync/SyncEngine.h"
#include "tests/sync/MemoryEnv.h"

namespace quibrel {
namespace {

// Fixed "now" in milliseconds, passed to every decode and every engine run so the time checks give
// the same result on each run.
constexpr int64_t kNow = int64_t{1'800'000'000} * 1000;
// Device id used by every test event. As 16 lowercase hex digits it reads 000000001234abcd, the
// name the file-name and engine tests rely on.
constexpr uint64_t kDevice = 0x1234abcd;

// The millisecond time is shifted above kHlcCounterBits low bits, which stay zero here. Setting
// target to e.id() makes the create name itself; HostileFieldsAreRefused shows that a create aimed
// at another device's id is refused. The text is "tree " plus u'0' + seq, which gives a digit only
// while seq is below 10.
Event MakeEvent(uint32_t seq, uint64_t hlc_ms) {
  Event e;
  e.kind = EventKind::kTreeCreate;
  e.device = kDevice;
  e.seq = seq;
  e.hlc = static_cast<uint64_t>(hlc_ms) << journal_format::kHlcCounterBits;
  e.target = e.id();
  e.text = u"tree " + std::u16string(1, static_cast<char16_t>(u'0' + seq));
  e.number = 3;
  return e;
}

// The clocks are kNow - 999, - 998 and - 997, rising with seq. They therefore pass both the
// went-back check and the far-in-the-future check.
std::string ThreeEvents() {
  std::string bytes = EncodeJournalStart({kDevice, u"desk"});
  for (uint32_t seq = 1; seq <= 3; ++seq) bytes += EncodeEventRecord(MakeEvent(seq, kNow - 1000 + seq));
  return bytes;
}

// Where record `index` starts (0 = the header).
size_t RecordAt(const std::string& bytes, int index) {
  // Starts just past the magic, so index 0 lands on the header record. Each step adds the record
  // header size plus the u32 length stored at the current record's start. Because the header
  // counts as a record, RecordAt(b, 3) is the third event. Nothing checks bounds, so index must
  // not exceed the number of records present.
  size_t at = journal_format::kMagicSize;
  for (int i = 0; i < index; ++i)
    at += journal_format::kRecordHeaderSize +
          store_codec::GetU32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
  return at;
}

TEST(Journal, ReadsBackWhatWasWritten) {
  // Decoded against kNow, so even the newest event is less than a second old.
  const JournalContent c = DecodeJournal(ThreeEvents(), kNow);
  EXPECT_EQ(c.problem, "");
  EXPECT_EQ(c.header.device, kDevice);
  EXPECT_EQ(c.header.name, u"desk");
  ASSERT_EQ(c.events.size(), 3u);
  // Whole-event equality checks that every field survived the round trip, including the hlc built
  // from kNow - 997.
  EXPECT_TRUE(c.events[2] == MakeEvent(3, kNow - 997));
  // With no damage, the sound end equals the whole input length.
  EXPECT_EQ(c.sound_end, static_cast<int64_t>(ThreeEvents().size()));
}

// Damage stops the read at the record it is in, keeping the sound records before it.
TEST(Journal, DamageStopsAtItsRecord) {
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    size_t kept;
    const char* problem;
  };
  // kept counts events only, never the header. Each damage offset is relative to a record start
  // found by RecordAt: +3 cuts inside the record's frame, and +5 cuts a little further in.
  const Case cases[] = {
      {"byte flipped in event 2",
       [](std::string b) {
         // Flipping one bit inside event 2 leaves only event 1.
         b[RecordAt(b, 2) + 12] ^= 1;
         return b;
       },
       1, "checksum"},
      {"cut inside event 3", [](std::string b) { return b.substr(0, RecordAt(b, 3) + 5); }, 2, "cut off"},
      {"cut inside event 3's frame", [](std::string b) { return b.substr(0, RecordAt(b, 3) + 3); }, 2, "cut off"},
      {"huge length",
       [](std::string b) {
         // Overwrites event 1's length with a value far beyond the bytes present, so the read
         // stops before any event.
         store_codec::PutU32(reinterpret_cast<uint8_t*>(&b[RecordAt(b, 1)]), 0xFFFFFFF0u);
         return b;
       },
       0, "impossible length"},
      {"event 2 missing", [](std::string b) { return b.substr(0, RecordAt(b, 2)) + b.substr(RecordAt(b, 3)); }, 1,
       "event 3 where 2 was due"},
      {"clock far ahead",
       [](std::string b) {
         // Event 4 is clocked kMaxClockLeadMs + 1000 ms past kNow. The three earlier events are
         // kept and the appended one is refused.
         return b + EncodeEventRecord(MakeEvent(4, kNow + journal_format::kMaxClockLeadMs + 1000));
       },
       3, "far in the future"},
      {"clock back", [](std::string b) { return b + EncodeEventRecord(MakeEvent(4, kNow - 5000)); }, 3,
       "went back"},
      {"not a journal", [](std::string b) { return "QSYNCX01" + b.substr(8); }, 0, "not a journal"},
      {"garbage after the magic", [](std::string) { return std::string("QSYNCJ01") + std::string(40, '\x7f'); }, 0,
       "impossible length"},
  };
  // Each case damages a fresh copy of ThreeEvents. The streamed text names the failing case.
  for (const Case& c : cases) {
    const JournalContent content = DecodeJournal(c.damage(ThreeEvents()), kNow);
    EXPECT_EQ(content.events.size(), c.kept) << c.name;
    // Only a substring of the problem is checked, so the wording around it may change.
    EXPECT_NE(content.problem.find(c.problem), std::string::npos) << c.name << ": " << content.problem;
  }
}

// Each bad event is decoded alone after a valid header, and the refusal leaves no events. The
// three cases are a field of 101, a create whose target is device 99's id, and a unit create whose
// other field is left at its default.
TEST(Journal, HostileFieldsAreRefused) {
  Event bad_share = MakeEvent(1, kNow);
  bad_share.field = 101;
  Event foreign_creation = MakeEvent(1, kNow);
  foreign_creation.target = {99, 1};
  Event no_tree = MakeEvent(1, kNow);
  no_tree.kind = EventKind::kUnitCreate;
  for (const Event& e : {bad_share, foreign_creation, no_tree}) {
    const JournalContent c = DecodeJournal(EncodeJournalStart({kDevice, u"x"}) + EncodeEventRecord(e), kNow);
    EXPECT_TRUE(c.events.empty());
    EXPECT_FALSE(c.problem.empty());
  }
}

// JournalDevice must accept the plain name and both conflict-copy name forms for the same device.
// It must reject temporary names, upper-case hex, a trailing .part, an all-zero id and extra text
// before .journal.
TEST(Journal, NamesOfJournalsAndConflictCopies) {
  const struct {
    const char* name;
    uint64_t device;  // 0: not a journal
  } cases[] = {
      {"000000001234abcd.journal", kDevice},
      {"000000001234abcd.sync-conflict-20261216-142233-ABCDEF7.journal", kDevice},
      {"000000001234abcd (conflicted copy 2026-12-16 142233).journal", kDevice},
      {".syncthing.000000001234abcd.journal.tmp", 0},
      {"000000001234ABCD.journal", 0},
      {"000000001234abcd.journal.part", 0},
      {"0000000000000000.journal", 0},
      {"000000001234abcd-x.journal", 0},
  };
  // value_or(0) folds every rejection into 0, matching the 0 entries in the table.
  for (const auto& c : cases) EXPECT_EQ(JournalDevice(c.name).value_or(0), c.device) << c.name;
}

// A snapshot of ThreeEvents' trees plus a unit answered twice, cut after all of them.
Snapshot ThreeTreesSnapshot() {
  // Decodes ThreeEvents back instead of rebuilding them, so the snapshot holds exactly the
  // journal's events. The unit create (seq 4) sets other to {kDevice, 1}, the first tree, and the
  // two answers (seq 5 and 6) target that unit. cut is the last event's hlc and the frontier is
  // seq 6 for kDevice, so every event lies at or before the cut.
  std::string bytes = ThreeEvents();
  Event unit = MakeEvent(4, kNow - 990);
  unit.kind = EventKind::kUnitCreate;
  unit.other = {kDevice, 1};
  std::vector<Event> events = DecodeJournal(bytes, kNow).events;
  events.push_back(unit);
  for (uint32_t seq = 5; seq <= 6; ++seq) {
    Event answer = MakeEvent(seq, kNow - 990 + seq);
    answer.kind = EventKind::kAnswer;
    answer.target = unit.id();
    answer.field = 1;
    events.push_back(answer);
  }
  // These pointers stay valid because events is not resized after this loop, and Replay uses them
  // while events is still alive.
  std::vector<const Event*> all;
  for (const Event& e : events) all.push_back(&e);
  Snapshot s;
  s.device = kDevice;
  s.cut = events.back().hlc;
  s.frontier = {{kDevice, 6}};
  s.model = SyncModel::Replay(all);
  return s;
}

// A snapshot is all or nothing: any damage refuses it whole, naming the byte.
TEST(Snapshot, ReadsBackOrRefusesWhole) {
  std::string why;
  const std::string good = EncodeSnapshot(ThreeTreesSnapshot(), &why);
  Snapshot back;
  ASSERT_TRUE(DecodeSnapshot(good, kNow, &back, &why)) << why;
  EXPECT_EQ(back.frontier, ThreeTreesSnapshot().frontier);
  EXPECT_EQ(back.model.trees().size(), 3u);
  EXPECT_EQ(back.model.answer_events(), 2u);
  // Re-encoding the decoded snapshot must give the very same bytes.
  EXPECT_EQ(EncodeSnapshot(back, &why), good);

  const struct {
    const char* name;
    std::function<std::string(std::string)> damage;
    const char* problem;
  } cases[] = {
      {"byte flipped in a unit",
       [](std::string b) {
         // RecordAt works on snapshot bytes too: record 0 is the header, records 1 to 3 are the
         // trees, and record 4 is the unit.
         b[RecordAt(b, 4) + 12] ^= 1;
         return b;
       },
       "checksum"},
      {"cut inside the last record", [](std::string b) { return b.substr(0, b.size() - 3); }, "cut off"},
      {"a record missing", [](std::string b) { return b.substr(0, RecordAt(b, 4)); }, "cut off"},
      {"a record too many", [](std::string b) { return b + b.substr(RecordAt(b, 4)); }, "more records"},
      {"trees out of order",
       [](std::string b) {
         // Swaps records 1 and 2, two trees, and keeps the rest in place. Every record stays sound
         // on its own; only their order is wrong.
         return b.substr(0, RecordAt(b, 1)) + b.substr(RecordAt(b, 2), RecordAt(b, 3) -
                                                                                          RecordAt(b, 2)) +
                b.substr(RecordAt(b, 1), RecordAt(b, 2) - RecordAt(b, 1)) +
                b.substr(RecordAt(b, 3));
       },
       "out of order"},
      {"a journal's file", [](std::string) { return ThreeEvents(); }, "not the file"},
  };
  for (const auto& c : cases) {
    Snapshot s;
    std::string problem;
    EXPECT_FALSE(DecodeSnapshot(c.damage(good), kNow, &s, &problem)) << c.name;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
  }

  // Fields a sound frame may still carry: each is refused by what it claims.
  auto with = [](const std::function<void(Snapshot&)>& change) {
    // The change is made before encoding, so the frame and checksums are sound and only the
    // claimed content is wrong.
    Snapshot s = ThreeTreesSnapshot();
    change(s);
    std::string why;
    return EncodeSnapshot(s, &why);
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* problem;
  } claims[] = {
      {"a cut far ahead", with([](Snapshot& s) { s.cut = uint64_t{1} << 63; }), "far in the future"},
      {"answers that do not add up",
       with([](Snapshot& s) {
         // Restores the same trees and units, but claims one answer more than the two that were
         // replayed.
         s.model = SyncModel::Restore(s.model.trees(), s.model.units(), s.model.answer_events() + 1);
       }),
       "add up"},
      {"a unit made after the cut", with([](Snapshot& s) { s.cut -= 10 << journal_format::kHlcCounterBits; }),
       "out of range"},
  };
  for (const auto& c : claims) {
    Snapshot s;
    std::string problem;
    EXPECT_FALSE(DecodeSnapshot(c.bytes, kNow, &s, &problem)) << c.name;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
  }
}

// The engine's own refusals, with a store that must stay as it was.
class EmptyRecords : public LocalRecords {
 public:
  // Read yields an empty local snapshot. Apply counts each call, so writes == 0 shows that the
  // engine left the store untouched.
  LocalSnapshot Read() override { return {}; }
  std::vector<int32_t> Apply(const MergeWrite&) override {
    ++writes;
    return {};
  }
  void Backup() override {}
  int writes = 0;
};

class SyncEngineRefusals : public ::testing::Test {
 protected:
  // Both folders must exist in MemoryEnv before Run. AVanishedFolderMergesNothing removes sync
  // afterwards.
  SyncEngineRefusals() {
    env_.MakeFolder("state");
    env_.MakeFolder("sync");
  }
  // Builds a fresh engine on every call over the same env_ and records_, so whatever one Run
  // leaves in the state folder is seen by the next. new_device 7 is the id this computer takes,
  // the one the impostor test copies.
  SyncReport Run() {
    SyncEngine::Options o;
    o.state_folder = "state";
    o.sync_folder = "sync";
    o.now_ms = [] { return kNow; };
    o.new_device = 7;
    SyncEngine engine(env_, records_, o);
    return engine.Sync();
  }
  testing::MemoryEnv env_;
  EmptyRecords records_;
};

TEST_F(SyncEngineRefusals, AJournalClaimingAnotherComputersIdIsNotMerged) {
  // The file name says device 0x99, but the header inside says kDevice.
  env_.Put("sync/0000000000000099.journal", ThreeEvents());  // its header says 1234abcd
  const SyncReport r = Run();
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].find("claims the device id 000000001234abcd"), std::string::npos);
  EXPECT_EQ(records_.writes, 0);
}

TEST_F(SyncEngineRefusals, AJournalPosingAsThisComputerIsNotMerged) {
  std::string bytes = EncodeJournalStart({7, u"impostor"});
  Event e = MakeEvent(1, kNow);
  e.device = 7;
  e.target = e.id();
  bytes += EncodeEventRecord(e);
  // The conflict-copy name still maps to device 7, and the header claims 7 as well, so the file
  // poses as this computer.
  env_.Put("sync/0000000000000007 (conflicted copy 2026-12-16 142233).journal", bytes);
  const SyncReport r = Run();
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].find("this computer's device id"), std::string::npos);
  EXPECT_EQ(records_.writes, 0);
}

TEST_F(SyncEngineRefusals, AVanishedFolderMergesNothing) {
  env_.RemoveFolder("sync");
  const SyncReport r = Run();
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].find("is not there"), std::string::npos);
  EXPECT_EQ(records_.writes, 0);
}

TEST_F(SyncEngineRefusals, ADamagedJournalCountsUpToItsDamage) {
  std::string bytes = ThreeEvents();
  // Damages event 3, so events 1 and 2 are received and merged in a single Apply.
  bytes[RecordAt(bytes, 3) + 12] ^= 1;
  env_.Put("sync/000000001234abcd.journal", bytes);
  const SyncReport r = Run();
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].find("checksum mismatch"), std::string::npos);
  EXPECT_EQ(r.received, 2u);
  EXPECT_EQ(records_.writes, 1);
}

// A journal whose start was dropped is merged only from a snapshot that holds that start; a
// snapshot that is damaged or claims another writer is not used.
TEST_F(SyncEngineRefusals, AJournalsDroppedStartNeedsItsSnapshot) {
  std::string why;
  // The header carries a third value, 7, which equals the seq of the only event. The first run
  // refuses because no snapshot holds the events before it.
  std::string rest = EncodeJournalStart({kDevice, u"desk", 7});
  Event late = MakeEvent(7, kNow - 900);
  late.kind = EventKind::kAnswer;
  // Targets {kDevice, 4}, the unit created in ThreeTreesSnapshot.
  late.target = {kDevice, 4};
  late.field = 0;
  rest += EncodeEventRecord(late);
  env_.Put("sync/000000001234abcd.journal", rest);
  SyncReport r = Run();
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].find("no snapshot there holds"), std::string::npos);
  EXPECT_EQ(records_.writes, 0);

  std::string damaged = EncodeSnapshot(ThreeTreesSnapshot(), &why);
  // Flips a byte near the end of the device's own snapshot. The sound snapshot put under device
  // 0x42's name still claims kDevice, and neither is used.
  damaged[damaged.size() - 2] ^= 1;
  env_.Put("sync/000000001234abcd.snapshot", damaged);
  env_.Put("sync/0000000000000042.snapshot", EncodeSnapshot(ThreeTreesSnapshot(), &why));
  r = Run();
  EXPECT_EQ(r.problems.size(), 3u);
  EXPECT_EQ(records_.writes, 0);

  env_.Put("sync/000000001234abcd.snapshot", EncodeSnapshot(ThreeTreesSnapshot(), &why));
  env_.Remove("sync/0000000000000042.snapshot");
  r = Run();
  EXPECT_TRUE(r.problems.empty()) << r.problems[0];
  // Seven received: six events from the snapshot plus seq 7 from the journal.
  EXPECT_EQ(r.received, 7u);
  EXPECT_EQ(records_.writes, 1);
}

}  // namespace
}  // namespace quibrel
