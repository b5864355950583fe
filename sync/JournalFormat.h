#pragma once
// Byte layouts of the sync journals (one per computer, in the sync folder) and of this
// computer's sync state (in its own data folder). Reader and writer share these constants; what
// the events mean is in sync/SyncModel.h. Integers are little-endian as RecordWriter writes
// them; texts are RecordWriter's wide texts (uint32 code units, then UTF-16LE).
//
//   <device>.journal   <device> = the writer's device id as 16 lower-case hex digits.
//     +0  "QSYNCJ01"
//     +8  records back to back, each:
//           +0 uint32 n        payload length, 1..kMaxRecordSize
//           +4 uint32 crc      CRC-32C of the payload (store_codec::Crc32c)
//           +8 n bytes         payload
//     The first record is the header, every later one an event.
//     header payload: uint32 kHeaderKind, uint64 device id (two uint32, low first), wide name,
//                     uint32 first seq (1, or one past the events a snapshot took over).
//     event payload:  uint32 kind (EventKind), uint32 seq, uint64 hlc, uint64 target device,
//                     uint32 target seq, uint64 other device, uint32 other seq, uint32 field,
//                     int32 number, wide text, wide text2.
//     Seqs run first, first + 1, ... in file order with no gap: a journal is append-only, so a
//     shorter copy of it (a half-synced one) is always a prefix of the longer. It is rewritten
//     only to drop the events before a snapshot that every known computer has started from.
//   A sync engine's conflict copy of a journal ("<device>.sync-conflict-....journal",
//   "<device> (conflicted copy ...).journal") is read like the journal it copies.
//
//   <device>.snapshot  written whole by its device: the merged trees and units at a point of
//     every journal, for a computer to start from instead of those events.
//     +0  "QSYNCP01", then records framed as in a journal:
//     header payload: uint32 kSnapshotKind, uint64 device, uint64 cut (an hlc: every event at
//                     or below it from a known computer is inside, every later one above it),
//                     uint64 answer events, uint32 trees, uint32 units,
//                     uint32 count + count × (uint64 device, uint32 seq): each journal's last
//                     event inside;
//     then one record per tree: uint32 kSnapshotTreeKind, uint64+uint32 gid, uint32 alive,
//                     uint64 created hlc, wide name, wide description, int32 default count,
//                     int32 repeat percent, history;
//     then one per unit: uint32 kSnapshotUnitKind, uint64+uint32 gid, uint64+uint32 tree,
//                     uint32 alive, uint64 created hlc, wide name, wide description,
//                     int32 remaining, uint64 answers, history;
//     history: uint32 count + count × (uint64 hlc, uint64 device, uint32 field, wide text).
//   <device>.progress  written whole by its device after each merge that changed it:
//     +0  "QSYNCR01", then one record framed as in a journal: uint32 kProgressKind,
//         uint64 device, uint64 clock (its hlc: every later event of it is above), uint64 cut of
//         the snapshot its merge started from (0: none), uint32 count + count × (uint64 device,
//         uint32 seq): the events it has merged from each journal, its own included.
//
//   sync-base          the snapshot this computer's last merge started from, as it was in the
//                      sync folder (whose copy its writer may since have replaced): the local
//                      store matches it plus later events, whatever arrives meanwhile.
//   sync-state         written whole (StoreEnv::WriteWholeFile):
//     +0  "QSYNCS01", +8 uint32 n, +12 uint32 crc, +16 n bytes payload:
//         uint64 device id, wide name,
//         uint32 count + count × (uint64 device, uint32 seq): the events merged from each
//                        other computer (every seq up to that one),
//         uint32 count + count × (int32 local id, uint64 device, uint32 seq): trees' global ids,
//         uint32 count + count × (int32 local id, uint64 device, uint32 seq): units' global ids,
//         uint32 count + count × uint64: computers whose events were merged before,
//         uint32 pending (0/1); when 1: the merged events a merge was writing (as above) and
//         the global ids of the trees, then of the units, it was creating, in creation order
//         (uint32 count + count × (uint64, uint32) each).

#include <cstdint>

namespace quibrel::journal_format {

inline constexpr char kJournalMagic[] = "QSYNCJ01";
inline constexpr char kStateMagic[] = "QSYNCS01";
inline constexpr int kMagicSize = 8;
inline constexpr char kJournalSuffix[] = ".journal";
inline constexpr char kStateFile[] = "sync-state";
inline constexpr char kBaseFile[] = "sync-base";
inline constexpr int kDeviceHexDigits = 16;

inline constexpr int kRecordHeaderSize = 8;
inline constexpr int kRecordLengthAt = 0;
inline constexpr int kRecordCrcAt = 4;
// One record holds one unit's texts; a unit's description is bounded well below this.
inline constexpr uint32_t kMaxRecordSize = uint32_t{8} << 20;
// A journal is read whole, with the same bound as a file to import.
inline constexpr int64_t kMaxJournalSize = int64_t{512} << 20;

inline constexpr uint32_t kHeaderKind = 0;
inline constexpr char kSnapshotMagic[] = "QSYNCP01";
inline constexpr char kProgressMagic[] = "QSYNCR01";
inline constexpr char kSnapshotSuffix[] = ".snapshot";
inline constexpr char kProgressSuffix[] = ".progress";
inline constexpr uint32_t kSnapshotKind = 0x100;
inline constexpr uint32_t kSnapshotTreeKind = 0x101;
inline constexpr uint32_t kSnapshotUnitKind = 0x102;
inline constexpr uint32_t kProgressKind = 0x200;
// Journals holding this many bytes of events past the last snapshot make a merge write a new
// one: large enough that a snapshot (about the size of the store) is written rarely, small
// enough that a start replays a few seconds of events at most.
inline constexpr int64_t kCompactAtBytes = int64_t{4} << 20;

// A clock this far ahead of this computer's (in milliseconds) is refused: one wrong clock
// would otherwise win every later edit for as long as it stays ahead.
inline constexpr int64_t kMaxClockLeadMs = int64_t{24} * 3600 * 1000;
// A hybrid logical clock value: milliseconds since 1970 in the high 48 bits, a counter below.
inline constexpr int kHlcCounterBits = 16;

}  // namespace quibrel::journal_format
