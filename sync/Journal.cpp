/*
 * Frames, checks and decodes the records of a device's journal and maps device ids to and from
 * journal file names. Every record gets a length and CRC-32C header from FrameRecord, and
 * NextRecord checks that header. The encoders build payloads with RecordWriter. DecodeJournal
 * walks the file with NextRecord, taking the header record first and then events whose seq, clock
 * and fields it and EventProblem check, and stops at the first failure. ReadWholeFile and
 * AppendDurably move these bytes through StoreEnv; an append goes at the sound_end a decode
 * reported.
 */
#include "sync/Journal.h"

#include <cerrno>
#include <cstring>

#include "store/KnowledgeStore.h"
#include "store/RecordStream.h"
#include "store/StoreCodec.h"
#include "sync/JournalFormat.h"

namespace quibrel {

namespace fmt = journal_format;

namespace {

// Only lower-case digits count, matching what DeviceHex writes, so a name with upper-case hex is
// not read as a journal.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// What is wrong with an event's fields, empty when nothing is.
std::string EventProblem(const Event& e) {
  const Field field = static_cast<Field>(e.field);
  // A creation event must target its own id(); one that names any other record is refused.
  auto creation = [&] { return e.target == e.id() ? "" : "a creation that names another record"; };
  switch (e.kind) {
    case EventKind::kTreeCreate:
      if (e.number < 0 || e.number > KnowledgeStore::kMaxStudyWeight) return "a default count out of range";
      // For a tree creation the field slot carries the repetition share, 0..100. Being unsigned,
      // it needs no lower bound.
      if (e.field > 100) return "a repetition share out of range";
      return creation();
    case EventKind::kUnitCreate:
      if (e.other.null()) return "a unit without a tree";
      return creation();
    case EventKind::kTreeSet:
      // Range checks come before the known-field check, but each field is tested against only its
      // own range.
      if (field == Field::kDefaultCount && (e.number < 0 || e.number > KnowledgeStore::kMaxStudyWeight))
        return "a default count out of range";
      if (field == Field::kRepeatPercent && (e.number < 0 || e.number > 100)) return "a repetition share out of range";
      if (field != Field::kName && field != Field::kDescription && field != Field::kDefaultCount &&
          field != Field::kRepeatPercent)
        return "an unknown tree field";
      break;
    case EventKind::kUnitSet:
      if (field != Field::kName && field != Field::kDescription && field != Field::kRemaining &&
          field != Field::kUnitTree)
        return "an unknown unit field";
      if (field == Field::kUnitTree && e.other.null()) return "a move to no tree";
      break;
    case EventKind::kAnswer:
      // The field slot carries the answer's outcome and must be 0 or 1.
      if (e.field > 1) return "an answer neither right nor wrong";
      break;
    default:
      break;
  }
  // Every kind that passes its own case reaches this check, kinds without a case included.
  if (e.target.null()) return "an event about no record";
  return "";
}

}  // namespace

std::string FrameRecord(const std::string& payload) {
  // The header is zeroed, then filled with the payload length at kRecordLengthAt and the checksum
  // at kRecordCrcAt, and the payload follows it.
  std::string out(fmt::kRecordHeaderSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  store_codec::PutU32(p + fmt::kRecordLengthAt, static_cast<uint32_t>(payload.size()));
  store_codec::PutU32(p + fmt::kRecordCrcAt, store_codec::Crc32c(payload));
  return out + payload;
}

bool NextRecord(std::string_view bytes, size_t* at, std::string_view* payload, std::string* why) {
  // Testing *at against the size first keeps the subtraction from wrapping when *at lies past the
  // end.
  if (*at > bytes.size() || bytes.size() - *at < static_cast<size_t>(fmt::kRecordHeaderSize)) {
    *why = "cut off";
    return false;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + *at);
  const uint32_t n = store_codec::GetU32(p + fmt::kRecordLengthAt);
  // Lengths outside 1..kMaxRecordSize are refused before any payload byte is looked at.
  if (n == 0 || n > fmt::kMaxRecordSize) {
    *why = "impossible length " + std::to_string(n);
    return false;
  }
  // The earlier check guarantees at least a header's worth of bytes, so this subtraction cannot
  // wrap.
  if (bytes.size() - *at - fmt::kRecordHeaderSize < n) {
    *why = "cut off";
    return false;
  }
  *payload = bytes.substr(*at + fmt::kRecordHeaderSize, n);
  if (store_codec::Crc32c(*payload) != store_codec::GetU32(p + fmt::kRecordCrcAt)) {
    *why = "checksum mismatch";
    return false;
  }
  *at += fmt::kRecordHeaderSize + n;
  return true;
}

std::string DeviceHex(uint64_t device) {
  static const char digits[] = "0123456789abcdef";
  std::string out(fmt::kDeviceHexDigits, '0');
  // Digits are written from the last position backwards, four bits per step. For example, device
  // 0x1f gives "000000000000001f".
  for (int i = fmt::kDeviceHexDigits - 1; i >= 0; --i, device >>= 4) out[static_cast<size_t>(i)] = digits[device & 15];
  return out;
}

std::string JournalFileName(uint64_t device) { return DeviceHex(device) + fmt::kJournalSuffix; }

std::optional<uint64_t> JournalDevice(const std::string& name) {
  const size_t digits = fmt::kDeviceHexDigits;
  const std::string suffix = fmt::kJournalSuffix;
  if (name.size() < digits + suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  uint64_t device = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (!IsHex(name[i])) return std::nullopt;
    device = device << 4 | static_cast<uint64_t>(name[i] <= '9' ? name[i] - '0' : name[i] - 'a' + 10);
  }
  // The text between the hex digits and the suffix. It is empty for a plain journal; for example,
  // "00000000000000ab.journal" gives 0xab. A recognised conflict-copy infix is also accepted.
  // Device 0 is refused in both cases.
  const std::string middle = name.substr(digits, name.size() - digits - suffix.size());
  // The engines' conflict copies: "<name>.sync-conflict-<date>-<time>-<id><ext>" and
  // "<name> (conflicted copy <date> <time>)<ext>".
  if (middle.empty() || middle.rfind(".sync-conflict-", 0) == 0 ||
      (middle.rfind(" (conflicted copy", 0) == 0 && middle.back() == ')'))
    return device == 0 ? std::nullopt : std::optional<uint64_t>(device);
  return std::nullopt;
}

std::string EncodeJournalStart(const JournalHeader& header) {
  RecordWriter out;
  out.U32(fmt::kHeaderKind);
  out.U64(header.device);
  out.Wide(header.name);
  out.U32(header.first_seq);
  // The magic followed by one framed header record.
  return std::string(fmt::kJournalMagic, fmt::kMagicSize) + FrameRecord(out.bytes());
}

std::string EncodeEventRecord(const Event& e) {
  RecordWriter out;
  out.U32(static_cast<uint32_t>(e.kind));
  out.U32(e.seq);
  out.U64(e.hlc);
  out.U64(e.target.device);
  out.U32(e.target.seq);
  out.U64(e.other.device);
  out.U32(e.other.seq);
  out.U32(e.field);
  out.I32(e.number);
  out.Wide(e.text);
  out.Wide(e.text2);
  return FrameRecord(out.bytes());
}

JournalContent DecodeJournal(std::string_view bytes, int64_t now_ms) {
  JournalContent content;
  if (bytes.size() < static_cast<size_t>(fmt::kMagicSize) ||
      std::memcmp(bytes.data(), fmt::kJournalMagic, fmt::kMagicSize) != 0) {
    content.problem = bytes.size() < static_cast<size_t>(fmt::kMagicSize) ? "byte 0: cut off" : "byte 0: not a journal";
    return content;
  }
  // The highest accepted clock is the millisecond kMaxClockLeadMs ahead of now with a zero
  // counter. Any later millisecond, or a counter above zero in that same millisecond, exceeds it.
  const uint64_t latest_hlc = static_cast<uint64_t>(now_ms + fmt::kMaxClockLeadMs) << fmt::kHlcCounterBits;
  size_t at = fmt::kMagicSize;
  // sound_end starts just past the magic, so a file holding only the magic is appended to at byte
  // 8.
  content.sound_end = static_cast<int64_t>(at);
  uint64_t last_hlc = 0;
  // stop keeps the events read so far and names the start offset of the failing record.
  auto stop = [&](const std::string& why) {
    content.problem = "byte " + std::to_string(at) + ": " + why;
    return content;
  };
  while (at < bytes.size()) {
    std::string_view payload;
    // NextRecord advances a copy, so at stays at the failing record's start for the message.
    size_t next = at;
    if (std::string why; !NextRecord(bytes, &next, &payload, &why)) return stop(why);
    RecordReader in(payload);
    uint32_t kind = 0;
    if (!in.U32(&kind)) return stop("too short");
    if (!content.has_header) {
      // The header must use every payload byte and carry a nonzero device and first seq.
      if (kind != fmt::kHeaderKind || !in.U64(&content.header.device) || !in.Wide(&content.header.name) ||
          !in.U32(&content.header.first_seq) || in.remaining() != 0 || content.header.device == 0 ||
          content.header.first_seq == 0)
        return stop("not a journal header");
      content.has_header = true;
    } else {
      Event e;
      // Kind 0 is reserved for the header, so it is refused among events, as is any kind past
      // kLastEventKind.
      if (kind == fmt::kHeaderKind || kind > kLastEventKind) return stop("unknown kind " + std::to_string(kind));
      e.kind = static_cast<EventKind>(kind);
      // Every event takes the header's device; the payload carries none of its own.
      e.device = content.header.device;
      if (!in.U32(&e.seq) || !in.U64(&e.hlc) || !in.U64(&e.target.device) || !in.U32(&e.target.seq) ||
          !in.U64(&e.other.device) || !in.U32(&e.other.seq) || !in.U32(&e.field) || !in.I32(&e.number) ||
          !in.Wide(&e.text) || !in.Wide(&e.text2) || in.remaining() != 0)
        return stop("malformed event");
      // Seqs must follow without gaps. For example, with first_seq 5 and two events read, the next
      // must be 7. The sum is done in 64 bits, so it cannot wrap.
      const uint64_t due = uint64_t{content.header.first_seq} + content.events.size();
      if (e.seq != due)
        return stop("event " + std::to_string(e.seq) + " where " + std::to_string(due) + " was due");
      // Clocks must rise strictly. Because last_hlc starts at 0, a first event with clock 0 is
      // refused too.
      if (e.hlc <= last_hlc) return stop("a clock that went back");
      if (e.hlc > latest_hlc) return stop("a clock far in the future");
      if (std::string why = EventProblem(e); !why.empty()) return stop(why);
      last_hlc = e.hlc;
      content.events.push_back(std::move(e));
    }
    at = next;
    content.sound_end = static_cast<int64_t>(at);
  }
  // A file with only the magic gets "byte 8: no header".
  if (!content.has_header) content.problem = "byte " + std::to_string(at) + ": no header";
  return content;
}

int ReadWholeFile(StoreEnv& env, const std::string& path, int64_t max_size, std::string* bytes) {
  std::unique_ptr<StoreFile> file;
  if (int error = env.Open(path, StoreEnv::kRead | StoreEnv::kNoFollow, &file); error != 0) return error;
  const int64_t size = file->Size();
  if (size < 0) return EIO;
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > max_size) return EFBIG;
  bytes->assign(static_cast<size_t>(size), '\0');
  const int64_t got = file->ReadAt(0, bytes->data(), bytes->size());
  if (got < 0) return errno ? errno : EIO;
  // The string is trimmed to what was actually read, so a short read gives fewer bytes rather than
  // trailing zeros.
  bytes->resize(static_cast<size_t>(got));
  return 0;
}

int AppendDurably(StoreEnv& env, const std::string& path, int64_t at, const std::string& bytes) {
  // Existence is checked before Open, because opening with kCreate makes the file exist.
  const bool fresh = !env.Exists(path);
  std::unique_ptr<StoreFile> file;
  if (int error = env.Open(path, StoreEnv::kWrite | StoreEnv::kCreate | StoreEnv::kNoFollow, &file); error != 0)
    return error;
  // A file whose size differs from at, for example one with a torn earlier append past it, is cut
  // to at first.
  int error = file->Size() != at ? file->Truncate(at) : 0;
  if (error == 0) error = file->WriteAt(at, bytes.data(), bytes.size());
  if (error == 0) error = file->Sync();
  // Only a newly made file needs its folder synced, so that its directory entry survives a power
  // loss.
  if (error == 0 && fresh) error = env.SyncFolder(FolderOf(path));
  // On failure the file is cut back to at again and synced; the first error is still what is
  // returned.
  if (error != 0 && file->Truncate(at) == 0) file->Sync();
  return error;
}

}  // namespace quibrel
