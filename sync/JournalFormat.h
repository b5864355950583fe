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
//     header payload: uint32 kHeaderKind, uint64 device id (two uint32, low first), wide name.
//     event payload:  uint32 kind (EventKind), uint32 seq, uint64 hlc, uint64 target device,
//                     uint32 target seq, uint64 other device, uint32 other seq, uint32 field,
//                     int32 number, wide text, wide text2.
//     Seqs run 1, 2, 3, ... in file order with no gap: a journal is append-only, so a shorter
//     copy of it (a half-synced one) is always a prefix of the longer.
//   A sync engine's conflict copy of a journal ("<device>.sync-conflict-....journal",
//   "<device> (conflicted copy ...).journal") is read like the journal it copies.
//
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
inline constexpr int kDeviceHexDigits = 16;

inline constexpr int kRecordHeaderSize = 8;
inline constexpr int kRecordLengthAt = 0;
inline constexpr int kRecordCrcAt = 4;
// One record holds one unit's texts; a unit's description is bounded well below this.
inline constexpr uint32_t kMaxRecordSize = uint32_t{8} << 20;
// A journal is read whole, with the same bound as a file to import.
inline constexpr int64_t kMaxJournalSize = int64_t{512} << 20;

inline constexpr uint32_t kHeaderKind = 0;

// A clock this far ahead of this computer's (in milliseconds) is refused: one wrong clock
// would otherwise win every later edit for as long as it stays ahead.
inline constexpr int64_t kMaxClockLeadMs = int64_t{24} * 3600 * 1000;
// A hybrid logical clock value: milliseconds since 1970 in the high 48 bits, a counter below.
inline constexpr int kHlcCounterBits = 16;

}  // namespace quibrel::journal_format
