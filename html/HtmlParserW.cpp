/*
 * Fills HTML templates held as UTF-16 text in a gap buffer, so repeated edits near one spot move
 * little text. ParseTeg indexes every tag, a name between kOpenMarker and kCloseMarker, at its
 * position in text order. FindTag walks that index forward from search_, so fills, cycles and
 * deletions meet tags in document order, and each edit shifts the entries after the tag it found.
 * Shifts stay pending from lazy_from_ by lazy_delta_, removed tags are only marked dead, and the
 * index is compacted when a search restarts from the front. Load text and call ParseTeg before any
 * tag operation.
 */
#include "html/HtmlParserW.h"

#include <algorithm>
#include <limits>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/SourceIds.h"
#include "base/TextConversion.h"

namespace quibrel::html {

namespace {

// Line numbers of this module's error-log records.
constexpr uint32_t kLineParseTeg = 112;
constexpr uint32_t kLineLoadFile = 64;
constexpr uint32_t kLineSetInformation = 170;
constexpr uint32_t kLineFormingInformation = 201;
constexpr uint32_t kLineSetCycle = 236;
constexpr uint32_t kLineDelInformationX = 287;
constexpr uint32_t kLineDelInformationXEnd = 295;
constexpr uint32_t kLineDelInformation = 331;
constexpr uint32_t kLineDelInformationNone = 352;
constexpr uint32_t kLineDelBlock = 377;
constexpr uint32_t kLinePageThema = 412;
constexpr uint32_t kLineSelectOption = 455;
constexpr uint32_t kLineTooLarge = 500;

// Positions are signed 32-bit in every interface; a document may not grow past that.
constexpr int64_t kMaxTextUnits = std::numeric_limits<int32_t>::max();


// Writes the detailed message to the error log, then throws the short one, so callers see only
// `thrown`.
[[noreturn]] void Fail(uint32_t line, const std::string& logged, const std::string& thrown) {
  LogError(source::kHtmlParserW, ErrorLogPath(), line, logged);
  throw ErrorMessage(thrown);
}

std::u16string Decimal(uint32_t value) { return ToWide(std::to_string(value)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// GapText

void HtmlParserW::GapText::Assign(std::u16string text) {
  // The buffers keep their memory from page to page: one engine builds every page of a window.
  head_.clear();
  // The whole text starts in the tail, so the gap sits at position 0 and nothing moves until the
  // first edit.
  tail_.assign(text);
  tail_offset_ = 0;
}

// Makes head_ hold exactly the first `at` units (clamped to size()) and the tail the rest, moving
// only the units between the old and new gap. Forward example: with head 10 units and at 15, five
// tail units are appended to head and skipped in the tail.
void HtmlParserW::GapText::MoveGap(size_t at) {
  at = std::min(at, size());
  if (at > head_.size()) {
    size_t count = at - head_.size();
    head_.append(tail_, tail_offset_, count);
    tail_offset_ += count;
  } else if (at < head_.size()) {
    size_t count = head_.size() - at;
    // Backward example: with head 20 and at 12, eight units go back in front of the tail. They fit
    // in the slack when tail_offset_ is at least 8.
    if (tail_offset_ >= count) {
      // Room in front of the tail: the moved units go back into the consumed slack.
      tail_offset_ -= count;
      std::copy(head_.begin() + static_cast<ptrdiff_t>(at), head_.end(),
                tail_.begin() + static_cast<ptrdiff_t>(tail_offset_));
    } else {
      // The new tail is built in the spare buffer, whose memory is kept from the last time.
      spare_.clear();
      spare_.append(head_, at, count);
      spare_.append(tail_, tail_offset_, std::u16string::npos);
      tail_.swap(spare_);
      tail_offset_ = 0;
    }
    // Head is cut only now, because both branches read the moved units out of head_.
    head_.resize(at);
  }
  // Once every tail unit is consumed, dropping the tail resets tail_offset_ to 0 so tail_ holds no
  // dead units.
  if (tail_offset_ == tail_.size()) {
    tail_.clear();
    tail_offset_ = 0;
  }
}

// Moves the gap to `at` and appends to head, so consecutive inserts at advancing positions move
// little text.
void HtmlParserW::GapText::Insert(size_t at, std::u16string_view value) {
  if (value.empty()) return;
  MoveGap(at);
  head_.append(value);
}

void HtmlParserW::GapText::InsertRepeated(size_t at, std::u16string_view value, size_t count) {
  if (value.empty() || count == 0) return;
  MoveGap(at);
  // Room for the rest of the text as well, so that gathering the whole text in front of the gap
  // (a full scan) needs no second allocation.
  head_.reserve(size() + value.size() * count);
  for (size_t i = 0; i < count; ++i) head_.append(value);
}

// Moves the gap to `at` and skips count tail units, clamped to what remains. The erased units stay
// as slack in tail_ until they are overwritten or dropped.
void HtmlParserW::GapText::Erase(size_t at, size_t count) {
  if (at >= size() || count == 0) return;
  MoveGap(at);
  tail_offset_ += std::min(count, tail_.size() - tail_offset_);
}

// Copies [at, at + count) clipped to the text, reading the part before the gap from head_ and the
// rest from tail_ after tail_offset_. Example: with head 10 units, at 8 and count 5 give head
// units 8 and 9 plus the first three tail units. count is clamped to size() first, so a count such
// as npos cannot overflow at + count.
std::u16string HtmlParserW::GapText::Substr(size_t at, size_t count) const {
  std::u16string out;
  size_t end = std::min(size(), at + std::min(count, size()));
  if (at >= end) return out;
  out.reserve(end - at);
  if (at < head_.size()) out.append(head_, at, std::min(end, head_.size()) - at);
  if (end > head_.size()) {
    size_t from = std::max(at, head_.size()) - head_.size();
    out.append(tail_, tail_offset_ + from, end - std::max(at, head_.size()));
  }
  return out;
}

// Returns the text as one contiguous view: the tail alone when the gap is at the front, otherwise
// the whole text gathered into head_. The view is valid only until the next edit.
std::u16string_view HtmlParserW::GapText::Flat() {
  if (head_.empty()) return std::u16string_view(tail_).substr(tail_offset_);
  MoveGap(size());
  return head_;
}

// ---------------------------------------------------------------------------------------------
// Index bookkeeping

int64_t HtmlParserW::PositionOf(size_t physical) const {
  // Entries at or after lazy_from_ still owe lazy_delta_, so their stored position is real only
  // with it added.
  return entries_[physical].position + (physical >= lazy_from_ ? lazy_delta_ : 0);
}

// Stores the position minus any pending delta, so PositionOf gives back `position`.
void HtmlParserW::SetPosition(size_t physical, int64_t position) {
  entries_[physical].position = position - (physical >= lazy_from_ ? lazy_delta_ : 0);
}

// Adds delta to every entry from `physical` on without touching each one, because entries from
// lazy_from_ on carry lazy_delta_ pending. Example: with lazy_from_ 5 and lazy_delta_ 3,
// ShiftFrom(7, 2) stores 3 into entries 5 and 6, then sets lazy_from_ to 7 and lazy_delta_ to 5.
// ShiftFrom(2, 4) from that state instead adds 4 to entries 2 to 6 directly and makes lazy_delta_
// 9.
void HtmlParserW::ShiftFrom(size_t physical, int64_t delta) {
  if (delta == 0) return;
  physical = std::min(physical, entries_.size());
  if (physical >= lazy_from_) {
    if (lazy_delta_ != 0) {
      for (size_t i = lazy_from_; i < physical; ++i) entries_[i].position += lazy_delta_;
    }
    lazy_from_ = physical;
  } else {
    for (size_t i = physical; i < lazy_from_; ++i) entries_[i].position += delta;
  }
  lazy_delta_ += delta;
}

// Maps a logical index, which counts live entries only, to its slot in entries_. With entries
// live, dead, live, logical 1 is slot 2. Zero or less gives the first live slot, and an index past
// the live entries gives entries_.size().
size_t HtmlParserW::PhysicalOfLogical(int32_t logical) const {
  if (logical <= 0) {
    size_t i = 0;
    while (i < entries_.size() && !entries_[i].live) ++i;
    return i;
  }
  int32_t seen = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].live) continue;
    if (seen == logical) return i;
    ++seen;
  }
  return entries_.size();
}

// Returns the last live entry before search_, or entries_.size() when there is none. Right after a
// FindTag hit this is the entry it returned, since FindTag leaves search_ just past it.
size_t HtmlParserW::FoundEntry() const {
  size_t i = search_;
  while (i > 0) {
    --i;
    if (entries_[i].live) return i;
  }
  return entries_.size();
}

// Marks the entry dead instead of erasing it, so slot numbers and search_ stay valid. The name's
// memory is released and live_count_ keeps counting live entries.
void HtmlParserW::Kill(size_t physical) {
  if (!entries_[physical].live) return;
  entries_[physical].live = false;
  entries_[physical].name = std::u16string();
  --live_count_;
}

void HtmlParserW::ClearIndex() {
  entries_.clear();
  live_count_ = 0;
  search_ = 0;
  lazy_from_ = 0;
  lazy_delta_ = 0;
}

// Rebuilds entries_ from live entries only when at least 64 are dead and the dead are at least as
// many as the live, resolving pending shifts into each position. Slots change, so it runs only
// right after search_ has been set to 0.
void HtmlParserW::CompactIfSparse() {
  size_t dead = entries_.size() - live_count_;
  if (dead < 64 || dead < live_count_) return;
  std::vector<Entry> live;
  live.reserve(live_count_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].live) continue;
    live.push_back(Entry{PositionOf(i), std::move(entries_[i].name), true});
  }
  entries_ = std::move(live);
  lazy_from_ = 0;
  lazy_delta_ = 0;
}

// Writes lazy_delta_ into every entry from lazy_from_ on, leaving no pending shift.
void HtmlParserW::Settle() {
  if (lazy_delta_ != 0) {
    for (size_t i = lazy_from_; i < entries_.size(); ++i) entries_[i].position += lazy_delta_;
  }
  lazy_from_ = 0;
  lazy_delta_ = 0;
}

// When a call has set pending_reset_, its next FindTag starts from the first entry.
void HtmlParserW::TakePendingReset() {
  if (!pending_reset_) return;
  pending_reset_ = false;
  search_ = 0;
  Settle();
  CompactIfSparse();
}

// ---------------------------------------------------------------------------------------------
// Text

int64_t HtmlParserW::Search(std::u16string_view pattern, int64_t from) {
  // Searches only up to the text's first NUL unit. A negative from counts as 0. Returns -1 for an
  // empty pattern, a from at or past that end, or no match.
  std::u16string_view text = text_.Flat();
  text = text.substr(0, text.find(u'\0'));
  if (from < 0) from = 0;
  if (static_cast<size_t>(from) >= text.size() || pattern.empty()) return -1;
  size_t found = text.find(pattern, static_cast<size_t>(from));
  return found == std::u16string_view::npos ? -1 : static_cast<int64_t>(found);
}

void HtmlParserW::InsertText(int64_t at, std::u16string_view value) {
  // Fails before inserting when the text would pass kMaxTextUnits, keeping every position within
  // int32_t. Index entries are not shifted here; each caller shifts them for the span it edited.
  if (static_cast<int64_t>(text_.size()) + static_cast<int64_t>(value.size()) > kMaxTextUnits) {
    Fail(kLineTooLarge, "The page outgrows 2^31 characters", "The page is too large");
  }
  text_.Insert(static_cast<size_t>(std::max<int64_t>(at, 0)), value);
}

// ---------------------------------------------------------------------------------------------
// Operations

HtmlParserW::HtmlParserW() = default;
HtmlParserW::~HtmlParserW() = default;

int32_t HtmlParserW::TagLength(const std::u16string& name) {
  return static_cast<int32_t>(kOpenMarker.size() + name.size() + kCloseMarker.size());
}

void HtmlParserW::LoadFile(const std::string& path) {
  std::u16string text = ReadWideFile(path);
  // An empty text is reported as a missing file, so an empty file fails the same way.
  if (text.empty()) {
    Fail(kLineLoadFile, "Файл " + path + " не был найден", "Not found file");
  }
  if (static_cast<int64_t>(text.size()) > kMaxTextUnits) {
    Fail(kLineTooLarge, "The page outgrows 2^31 characters", "The page is too large");
  }
  text_.Assign(std::move(text));
}

void HtmlParserW::SetText(std::u16string text) { text_.Assign(std::move(text)); }

// Rebuilds the index from scratch: one live entry per tag, in text order, at the position of its
// open marker. ShiftFrom and DeleteSpan rely on these ascending positions. Text after the first
// NUL unit is ignored.
void HtmlParserW::ParseTeg() {
  ClearIndex();
  pending_reset_ = false;
  std::u16string_view text = text_.Flat();
  text = text.substr(0, text.find(u'\0'));
  size_t open = text.find(kOpenMarker);
  while (open != std::u16string_view::npos) {
    size_t name_at = open + kOpenMarker.size();
    size_t close = text.find(kCloseMarker, name_at);
    size_t next_open = text.find(kOpenMarker, name_at);
    // An open marker without its close marker, or a second open marker before it: the tags
    // overlap and no name can be told apart.
    if (close == std::u16string_view::npos ||
        (next_open != std::u16string_view::npos && next_open < close)) {
      Fail(kLineParseTeg, "Вызов функции ParseTeg: Конфликт тегов или неверный формат тегов",
           "ParseTeg: Конфликт тегов или неверный формат тегов");
    }
    entries_.push_back(
        Entry{static_cast<int64_t>(open), std::u16string(text.substr(name_at, close - name_at)), true});
    ++live_count_;
    open = next_open;
  }
}

// Makes the next FindTag start from the first tag, and clears pending_reset_ because that reset
// has just been done.
void HtmlParserW::ResetSearch() {
  search_ = 0;
  pending_reset_ = false;
  // Shifts made from here on start near the front again: apply the pending one to every entry
  // now rather than to a growing front part at each edit.
  Settle();
  CompactIfSparse();
}

// Lets callers that edit the text themselves shift the entry at logical `index` and every one
// after it by delta, subtracted when add is false.
void HtmlParserW::ShiftTags(int32_t index, int32_t delta, bool add) {
  ShiftFrom(PhysicalOfLogical(index), add ? delta : -static_cast<int64_t>(delta));
}

// Continues from search_, skipping dead entries and other names, and leaves search_ just past the
// hit so the next call finds a later tag. Returns the tag's start, or with `after` the unit just
// past its close marker; 0 means no match.
int32_t HtmlParserW::FindTag(const std::u16string& name, bool after) {
  TakePendingReset();
  while (search_ < entries_.size()) {
    const Entry& entry = entries_[search_];
    if (entry.live && entry.name == name) {
      int64_t position = PositionOf(search_);
      ++search_;
      return static_cast<int32_t>(position + (after ? TagLength(name) : 0));
    }
    ++search_;
  }
  return 0;
}

// Inserts value at offset and shifts the entries after the found tag by its length. With remove,
// the found tag's own text is erased too. Example: a tag at 100 of length 10 filled with 5 units
// at 110 leaves the value starting at 100, and later entries shift by -5 in all.
void HtmlParserW::InsertAt(const std::u16string& value, int64_t offset, bool remove) {
  InsertText(offset, value);
  ShiftFrom(search_, static_cast<int64_t>(value.size()));
  if (!remove) return;
  size_t found = FoundEntry();
  if (found == entries_.size()) return;
  int64_t length = TagLength(entries_[found].name);
  text_.Erase(static_cast<size_t>(std::max<int64_t>(PositionOf(found), 0)),
              static_cast<size_t>(length));
  ShiftFrom(search_, -length);
  Kill(found);
}

// Fills only the next matching tag and fails when there is none. With reset the search starts from
// the first tag; otherwise it starts after the last tag found, so calls with reset false must
// follow the template's order.
void HtmlParserW::SetInformation(const std::u16string& value, const std::u16string& name,
                                 bool reset, bool remove) {
  if (reset) ResetSearch();
  int32_t offset = FindTag(name, true);
  if (offset == 0) {
    Fail(kLineSetInformation, "SetInformation: Not found teg-" + ToNarrow(name), "SetInformation");
  }
  InsertAt(value, offset, remove);
}

// Fills every tag of that name from the front of the text and fails when there is none. With
// remove false the tags stay, but the search still moves past each one, so each tag is filled
// once.
void HtmlParserW::FormingInformation(const std::u16string& name, const std::u16string& value,
                                     bool remove) {
  pending_reset_ = true;
  int32_t offset = FindTag(name, true);
  if (offset == 0) {
    Fail(kLineFormingInformation, "FormingInformation: Not found" + ToNarrow(name),
         "FormingInformation: Not anyone found teg");
  }
  while (offset != 0) {
    InsertAt(value, offset, remove);
    offset = FindTag(name, true);
  }
}

// Repeats the markup between the start and end tags by inserting count copies right after the
// start tag; with count 2 the block appears three times. Entries inside the block are not shifted,
// so they now point at the matching tags of the first copy, which lie at the same offsets; the
// other copies are not indexed. With reset false the search continues from the last tag found.
void HtmlParserW::SetCycle(const std::u16string& start, const std::u16string& end, int32_t count,
                           bool reset) {
  pending_reset_ = reset;
  int32_t s = FindTag(start, true);
  int32_t e = FindTag(end, false);
  if (s == 0 || e == 0) Fail(kLineSetCycle, "SetCycle:Not found teg", "SetCycle");
  std::u16string block = e > s ? text_.Substr(static_cast<size_t>(s), static_cast<size_t>(e - s))
                               : std::u16string();
  // A count of 0 or less, or an end tag not after the start, leaves the text unchanged.
  if (count <= 0 || block.empty()) return;
  // Multiplied in 64 bits, so a large count cannot wrap before the limit check.
  int64_t grown = static_cast<int64_t>(block.size()) * count;
  if (grown > kMaxTextUnits - static_cast<int64_t>(text_.size())) {
    Fail(kLineTooLarge, "The page outgrows 2^31 characters", "The page is too large");
  }
  text_.InsertRepeated(static_cast<size_t>(s), block, static_cast<size_t>(count));
  // The end tag (just found, before the search position) and every later entry move.
  ShiftFrom(search_ - 1, grown);
}

void HtmlParserW::DeleteSpan(const std::u16string& start, int64_t s, const std::u16string& end,
                             int64_t e) {
  // s is the position just past the start tag and e the start of the end tag, so the span runs
  // from the start tag's first unit to the end tag's last. Example: a start tag at 50 of length 8
  // (s 58) and an end tag at 120 of length 6 erase units 50 to 125, 76 in all.
  int64_t from = std::max<int64_t>(s - TagLength(start), 0);
  int64_t to = e + TagLength(end);
  if (to <= from) return;
  text_.Erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
  // The end tag is the entry just found; the entries inside the span lie before it.
  size_t i = search_;
  while (i > 0) {
    --i;
    if (!entries_[i].live) continue;
    // Positions ascend with the slot, so the first live entry before `from` ends the walk. Every
    // entry killed lies inside the erased span, the start tag included.
    if (PositionOf(i) < from) break;
    Kill(i);
  }
  ShiftFrom(search_, -(to - from));
}

// Deletes the next start..end span after the current search position, both tags included. It does
// not go back to the first tag, which is why EditingPage::BuildNewTree calls ResetSearch first.
// Fails when the start tag is missing.
void HtmlParserW::DelInformationX(const std::u16string& start, const std::u16string& end) {
  int32_t s = FindTag(start, true);
  if (s == 0) {
    Fail(kLineDelInformationX, "DelInformationX: Not found teg-" + ToNarrow(start),
         "DelInformationX: Not found teg");
  }
  int32_t e = FindTag(end, false);
  if (e == 0) {
    // The start tag has no end tag after it. Logged so a broken template can be found.
    RaiseCode(source::kHtmlParserW, kLineDelInformationXEnd,
              "DelInformationX: Not found closing teg-" + ToNarrow(end) + " after " +
                  ToNarrow(start),
              101);
  }
  DeleteSpan(start, s, end, e);
}

// Deletes every start..end span from the front and returns how many it deleted. A start tag
// without an end tag is logged and skipped, and the call fails only when nothing was deleted.
int32_t HtmlParserW::DelInformation(const std::u16string& start, const std::u16string& end) {
  pending_reset_ = true;
  int32_t count = 0;
  int32_t s = FindTag(start, true);
  while (s != 0) {
    int32_t e = FindTag(end, false);
    if (e == 0) {
      LogError(source::kHtmlParserW, ErrorLogPath(), kLineDelInformation,
               ToNarrow(start) + ": Вызов функции DelInformation: Не найден закрывающий Тег " +
                   ToNarrow(end));
    } else {
      DeleteSpan(start, s, end, e);
      ++count;
    }
    s = FindTag(start, true);
  }
  if (count == 0) {
    Fail(kLineDelInformationNone, "DelInformation: Not found" + ToNarrow(start),
         "DelInformation: Not anyone found teg");
  }
  return count;
}

// Deletes a span whose start tag the caller has already found, s being its position just past the
// tag. A logical index other than -1 first moves the search to that entry, so the end tag is
// looked for from there.
void HtmlParserW::DelBlock(const std::u16string& start, const std::u16string& end, int32_t s,
                           int32_t index) {
  if (index != -1) {
    search_ = PhysicalOfLogical(index);
    pending_reset_ = false;
  }
  int32_t e = FindTag(end, false);
  if (e == 0) {
    RaiseCode(source::kHtmlParserW, kLineDelBlock,
              "DelBlock: Not found closing teg-" + ToNarrow(end), 101);
  }
  DeleteSpan(start, s, end, e);
}

// Wraps the content of every start..end pair, from the front, in `anchor` and a closing </a>. The
// anchor goes just after the start tag and </a> just before the end tag. A start tag without an
// end tag is logged and ends the walk.
void HtmlParserW::PageThema(const std::u16string& start, const std::u16string& end,
                            const std::u16string& anchor) {
  static const std::u16string kCloseAnchor = u"</a>";
  pending_reset_ = true;
  int32_t s = FindTag(start, true);
  while (s != 0) {
    InsertText(s, anchor);
    ShiftFrom(search_, static_cast<int64_t>(anchor.size()));
    int32_t e = FindTag(end, false);
    if (e == 0) {
      LogError(source::kHtmlParserW, ErrorLogPath(), kLinePageThema,
               ToNarrow(start) + ": Вызов функции PageThema: Не найден закрывающий Тег " +
                   ToNarrow(end));
      return;
    }
    InsertText(e, kCloseAnchor);
    // The end tag just found (search_ - 1) moves too, since </a> goes in front of it.
    ShiftFrom(search_ - 1, static_cast<int64_t>(kCloseAnchor.size()));
    s = FindTag(start, true);
  }
}

// Inserts count copies, one after another at `at`, of the units from `from` up to but not
// including to - 1, each followed by a space. Example: from 10 and to 15 give units 10 to 13 plus
// a space, five units. When from is negative or to - 1 is not past from, the piece is a single
// space. Entries from search_ on are shifted for each copy.
void HtmlParserW::RepeatText(int32_t from, int32_t to, int32_t at, int32_t count) {
  if (count <= 0) return;
  int64_t piece_end = static_cast<int64_t>(to) - 1;
  std::u16string piece;
  if (from >= 0 && piece_end > from) {
    piece = text_.Substr(static_cast<size_t>(from), static_cast<size_t>(piece_end - from));
  }
  piece += u' ';
  if (static_cast<int64_t>(piece.size()) * count > kMaxTextUnits - static_cast<int64_t>(text_.size())) {
    Fail(kLineTooLarge, "The page outgrows 2^31 characters", "The page is too large");
  }
  int64_t place = at;
  for (int32_t i = 0; i < count; ++i) {
    InsertText(place, piece);
    ShiftFrom(search_, static_cast<int64_t>(piece.size()));
    place += static_cast<int64_t>(piece.size());
  }
}

int32_t HtmlParserW::SelectOption(uint32_t option, int32_t start, const std::u16string& list_name,
                                  bool by_value) {
  return SelectOptionAt(Decimal(option), start, list_name, by_value, false);
}

int32_t HtmlParserW::SelectOption(const std::u16string& option, int32_t start,
                                  const std::u16string& list_name, bool by_value) {
  return SelectOptionAt(option, start, list_name, by_value, true);
}

// The number form differs from the text form only in never trying an unquoted value.
int32_t HtmlParserW::SelectOptionAt(const std::u16string& option, int32_t start,
                                    const std::u16string& list_name, bool by_value,
                                    bool unquoted_value) {
  // A start of -1 means searching from the front of the text.
  int64_t p = start == -1 ? 0 : start;
  if (!list_name.empty()) {
    int64_t named = Search(u"name=\"" + list_name + u"\"", p);
    // The unquoted name form is looked for from the front of the text, not from start.
    if (named < 0) named = Search(u"name=" + list_name, 0);
    if (named < 0) Fail(kLineSelectOption, "Not Found: " + ToNarrow(list_name), "Error");
    p = named;
  }
  int64_t m, insert_at;
  if (by_value) {
    m = Search(u"value=\"" + option + u"\">", p);
    if (m >= 0) {
      // 8 counts value=" plus the closing quote, so insert_at lands on the '>' after the value.
      // Example: for option 12, value="12" spans 10 units and '>' is at m + 10.
      insert_at = m + 8 + static_cast<int64_t>(option.size());
    } else {
      if (!unquoted_value) return -1;
      m = Search(u"value=" + option + u">", p);
      if (m < 0) return -1;
      // The 6 units of value= before the option, so insert_at again lands on '>'.
      insert_at = m + 6 + static_cast<int64_t>(option.size());
    }
  } else {
    // Matching by text, the '>' that closes the option's open tag is the insertion point, so "
    // selected" goes inside that tag.
    m = Search(u">" + option + u"</option>", p);
    if (m < 0) return -1;
    insert_at = m;
  }
  // The option must lie before a closing select tag; otherwise nothing is inserted and -1 is
  // returned.
  int64_t close = Search(u"</select>", m);
  if (close <= m) return -1;
  InsertText(insert_at, u" selected");
  ShiftFrom(search_, 9);
  // Returns the position of </select> as measured before the 9 inserted units.
  return static_cast<int32_t>(close);
}

// Finds the input named input_name whose first value attribute after the name equals value, and
// inserts "checked " before that attribute. Value 1 matches value="1" but not value="12", because
// the closing quote is compared. Returns the position of the next '>', or -1.
int32_t HtmlParserW::SetChecked(const std::u16string& input_name, int32_t start, uint32_t value) {
  const std::u16string name_attribute = u"name=\"" + input_name + u"\"";
  const std::u16string wanted = u"value=\"" + Decimal(value) + u"\"";
  int64_t p = start == -1 ? 0 : start;
  for (;;) {
    int64_t d = Search(name_attribute, p);
    if (d <= 0) return -1;
    int64_t v = Search(u"value=\"", d);
    if (v < 0) return -1;
    if (text_.Substr(static_cast<size_t>(v), wanted.size()) == wanted) {
      InsertText(v, u"checked ");
      ShiftFrom(search_, 8);
      int64_t close = Search(u">", v);
      return static_cast<int32_t>(close);
    }
    // A different value moves the search past it to the next input of that name.
    p = v;
  }
}

std::u16string HtmlParserW::GetText() { return std::u16string(TextView()); }

// The text ends at the first NUL unit, as for Search and ParseTeg. The view lasts only until the
// next edit.
std::u16string_view HtmlParserW::TextView() {
  std::u16string_view text = text_.Flat();
  return text.substr(0, text.find(u'\0'));
}

// Lists live tags in text order with their current positions, pending shifts included; reading
// them does not move the search.
std::vector<std::pair<int32_t, std::u16string>> HtmlParserW::IndexedTags() const {
  std::vector<std::pair<int32_t, std::u16string>> out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].live) out.emplace_back(static_cast<int32_t>(PositionOf(i)), entries_[i].name);
  }
  return out;
}

}  // namespace quibrel::html
