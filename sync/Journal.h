#pragma once
// Journal: the bytes of the per-computer journals (layout in sync/JournalFormat.h), read and
// appended through the store's file interface.
//
// Reading treats a journal as outside input: every length is checked against the bytes that
// are there, every record's checksum and every field's range before it is believed, and the
// first record that fails ends the read with one message naming it. The sound records before it
// are kept: a half-synced journal is a shorter one, and what arrived whole still counts.
//
// Appending syncs the file (and, for a new file, its folder) before it reports success, so
// an event counts as sent only once a power loss can no longer take it back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/StoreEnv.h"
#include "sync/SyncModel.h"

namespace quibrel {

struct JournalHeader {
  uint64_t device = 0;
  std::u16string name;
  uint32_t first_seq = 1;  // the seq of the first event in the file
};

struct JournalContent {
  bool has_header = false;
  JournalHeader header;
  std::vector<Event> events;
  // Bytes of the magic and the sound records: where the next append goes.
  int64_t sound_end = 0;
  // Where and why the read stopped before the end of the file ("byte N: reason"); empty when
  // it read every byte.
  std::string problem;
};

// The device id in a journal's file name, the engines' conflict copies included; nullopt for
// any other name (temporary files of the sync engines among them).
std::optional<uint64_t> JournalDevice(const std::string& file_name);
std::string DeviceHex(uint64_t device);
std::string JournalFileName(uint64_t device);

// One record: its payload framed and checksummed.
std::string FrameRecord(const std::string& payload);
// The record at `*at` of `bytes`: its payload, and `*at` moved past it. False, with `why`, when
// it is cut off, claims an impossible length or fails its checksum.
bool NextRecord(std::string_view bytes, size_t* at, std::string_view* payload, std::string* why);

// The magic and the header record of a new journal.
std::string EncodeJournalStart(const JournalHeader& header);
// One event's record, framed and checksummed.
std::string EncodeEventRecord(const Event& event);
// Reads a journal's bytes. Events must carry the header's device, seqs from its first on, rising
// clocks no further ahead of `now_ms` than kMaxClockLeadMs, and fields in their ranges.
JournalContent DecodeJournal(std::string_view bytes, int64_t now_ms);

// The whole file at `path` into `bytes`, refusing one longer than `max_size` (EFBIG) and a
// symbolic link. 0 or an errno.
int ReadWholeFile(StoreEnv& env, const std::string& path, int64_t max_size, std::string* bytes);
// Cuts the file at `path` back to `at` (dropping a torn tail), writes `bytes` there and syncs
// it; a file it makes is made durable in its folder too. On failure the file is cut back to `at`
// again where the disk allows. 0 or an errno.
int AppendDurably(StoreEnv& env, const std::string& path, int64_t at, const std::string& bytes);

}  // namespace quibrel
