// Another computer's journal: any bytes end in the sound records before the first bad one, and
// those records, written again, are byte for byte the prefix that was read (so a reader never
// believes more or less than what the file said). Replaying them never fails. Bytes that start
// as a snapshot or a progress file are read as one: refused whole, or written again byte for
// byte, and events replay onto the snapshot's model.
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzProgramFolder.h"
#include "sync/Journal.h"
#include "sync/JournalFormat.h"
#include "sync/Snapshot.h"
#include "sync/SyncModel.h"

namespace {

void InitFolder() { (void)quibrel::fuzz::FuzzProgramFolder("journal"); }

// The clock of the computer that reads: the seeds were written before it.
constexpr int64_t kNowMs = int64_t{1'900'000'000} * 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  InitFolder();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  namespace fmt = quibrel::journal_format;
  if (bytes.substr(0, fmt::kMagicSize) == std::string_view(fmt::kSnapshotMagic, fmt::kMagicSize)) {
    quibrel::Snapshot snapshot;
    std::string problem;
    if (!quibrel::DecodeSnapshot(bytes, kNowMs, &snapshot, &problem)) {
      if (problem.empty()) abort();
      return 0;
    }
    if (quibrel::EncodeSnapshot(snapshot, &problem) != bytes) abort();
    quibrel::Event answer;
    answer.kind = quibrel::EventKind::kAnswer;
    answer.device = 1;
    answer.seq = 1;
    answer.hlc = snapshot.cut + 1;
    answer.target = snapshot.model.units().empty() ? answer.id() : snapshot.model.units().begin()->first;
    const quibrel::SyncModel after = quibrel::SyncModel::Replay({&answer}, &snapshot.model);
    if (after.answer_events() != snapshot.model.answer_events() + (snapshot.model.units().empty() ? 0 : 1)) abort();
    return 0;
  }
  if (bytes.substr(0, fmt::kMagicSize) == std::string_view(fmt::kProgressMagic, fmt::kMagicSize)) {
    quibrel::Progress progress;
    std::string problem;
    if (!quibrel::DecodeProgress(bytes, kNowMs, &progress, &problem)) {
      if (problem.empty()) abort();
      return 0;
    }
    if (quibrel::EncodeProgress(progress) != bytes) abort();
    return 0;
  }
  const quibrel::JournalContent content = quibrel::DecodeJournal(bytes, kNowMs);
  if (content.sound_end < 0 || static_cast<size_t>(content.sound_end) > size) abort();
  if (content.problem.empty() != (static_cast<size_t>(content.sound_end) == size && content.has_header)) abort();
  if (!content.has_header) {
    if (!content.events.empty()) abort();
    return 0;
  }
  std::string again = quibrel::EncodeJournalStart(content.header);
  for (const quibrel::Event& e : content.events) again += quibrel::EncodeEventRecord(e);
  if (again != bytes.substr(0, static_cast<size_t>(content.sound_end))) abort();

  std::vector<const quibrel::Event*> events;
  for (const quibrel::Event& e : content.events) events.push_back(&e);
  const quibrel::SyncModel model = quibrel::SyncModel::Replay(events);
  for (const auto& [gid, unit] : model.units())
    if (unit.answers > content.events.size()) abort();
  return 0;
}
