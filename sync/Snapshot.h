#pragma once
// Snapshot and Progress: the two small files besides its journal that each computer writes in
// the sync folder, so that journals need not grow for ever (layouts in sync/JournalFormat.h).
//
// A snapshot is a merged model at a cut: an hlc such that every event of a known computer at or
// below it is inside and every later one above it. Replaying the events past the cut onto it
// gives what replaying every event gives, so a computer can start from it. A computer knows
// the cut is safe from the progress files: each tells how far its computer has merged and the
// clock it has reached, above which all its later events lie.
//
// Both are read as outside input with a journal's bounds; a file that fails any check is
// refused whole, with a message naming the byte where it went wrong.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sync/SyncModel.h"

namespace quibrel {

struct Snapshot {
  uint64_t device = 0;  // the computer that wrote it
  uint64_t cut = 0;
  std::map<uint64_t, uint32_t> frontier;  // each journal's last event inside
  SyncModel model;
};

struct Progress {
  uint64_t device = 0;
  uint64_t clock = 0;
  uint64_t base_cut = 0;
  std::map<uint64_t, uint32_t> merged;
  bool operator==(const Progress& o) const {
    return device == o.device && clock == o.clock && base_cut == o.base_cut && merged == o.merged;
  }
};

std::string SnapshotFileName(uint64_t device);
std::string ProgressFileName(uint64_t device);
// The device of "<device><suffix>" (exactly: copies of these files are not read), else nullopt.
std::optional<uint64_t> OwnFileDevice(const std::string& name, const char* suffix);

// Empty, with `problem` set, when a tree or unit (its history included) outgrows one record.
std::string EncodeSnapshot(const Snapshot& snapshot, std::string* problem);
// False with `problem` ("byte N: reason") unless every byte is sound; clocks no further ahead of
// `now_ms` than a journal's may be.
bool DecodeSnapshot(std::string_view bytes, int64_t now_ms, Snapshot* snapshot, std::string* problem);

std::string EncodeProgress(const Progress& progress);
bool DecodeProgress(std::string_view bytes, int64_t now_ms, Progress* progress, std::string* problem);

}  // namespace quibrel
