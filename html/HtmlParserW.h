#pragma once
// HtmlParserW: the template engine. It holds one HTML document as UTF-16 text, indexes the
// tags ("<!--%" name "%-->") it carries, and edits the text at them: fills a value after a tag,
// repeats the block between two tags, deletes the span between two tags, and a few HTML-aware
// edits (select an option, check a radio button, wrap a region in a link).
//
// Construction and ownership: one engine per open browser window, owned by its HtmlHost and
// reused for every page; each LoadFile (or SetText) starts a new document. Not thread-safe: page
// builds run on the main thread under the menu lock.
//
// Addressing: tags are found through the tag index in document order, from a search position
// that only moves forward until a reset. Offsets are in UTF-16 code units. FindTag returns 0 for
// "not found", so a tag at offset 0 cannot be found (templates start with a byte-order mark or
// markup).
//
// Cost: a page build (load, index, one SetCycle, filling the rows in document order, write)
// costs time linear in the size of the page. The text is kept as a gap buffer whose gap follows
// the edits, and the index applies its position shifts lazily to the entries past the search
// position, so filling n rows never moves the whole text or the whole index n times. Edits that
// jump backwards stay correct and cost a move of the text between the two places.
//
// Failures: an error-log record (source secondary\HtmlParser\HtmlParserW) and then an
// ErrorMessage, or an ErrorCode(101) where the end tag of a span is missing. The document keeps
// the edits made before the failure.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quibrel::html {

class HtmlParserW {
 public:
  HtmlParserW();
  virtual ~HtmlParserW();
  HtmlParserW(const HtmlParserW&) = delete;
  HtmlParserW& operator=(const HtmlParserW&) = delete;

  // Replaces the text by the file's UTF-16LE units (odd last byte dropped, a byte-order mark
  // kept). Fails with "Not found file" when the file reads as empty; the file helper's own
  // failure when it cannot be read. The tag index is left as it was.
  virtual void LoadFile(const std::string& path);
  // Inserts `count` copies of text[from, to - 1) + " " at `at`; count -1 does nothing.
  virtual void RepeatText(int32_t from, int32_t to, int32_t at, int32_t count);
  // Inserts `value` right after the next tag `name`; with `remove` the tag itself goes.
  virtual void SetInformation(const std::u16string& value, const std::u16string& name, bool reset,
                              bool remove);
  // Rebuilds the tag index from the text. A "<!--%" without a "%-->" after it fails.
  virtual void ParseTeg();
  // Adds `delta` to (add) or subtracts it from the position of every entry from `index` on.
  virtual void ShiftTags(int32_t index, int32_t delta, bool add);
  // The next tag `name` from the search position: the offset just past its close marker (after)
  // or of its open marker; 0 when there is none.
  virtual int32_t FindTag(const std::u16string& name, bool after);
  // Wraps every start...end region in `anchor` ... "</a>".
  virtual void PageThema(const std::u16string& start, const std::u16string& end,
                         const std::u16string& anchor);
  // SetInformation for every tag `name` of the document.
  virtual void FormingInformation(const std::u16string& name, const std::u16string& value,
                                  bool remove);
  // Deletes every start...end span (tags included); returns how many.
  virtual int32_t DelInformation(const std::u16string& start, const std::u16string& end);
  // Adds " selected" to one option of the list box `list_name`. Returns the offset of the
  // "</select>" after the option, or -1.
  virtual int32_t SelectOption(uint32_t option, int32_t start, const std::u16string& list_name,
                               bool by_value);
  virtual int32_t SelectOption(const std::u16string& option, int32_t start,
                               const std::u16string& list_name, bool by_value);
  // Adds "checked " to the input `input_name` whose value is `value`. Returns the offset of the
  // ">" after it, or -1.
  virtual int32_t SetChecked(const std::u16string& input_name, int32_t start, uint32_t value);
  // The current document, up to its first zero unit.
  virtual std::u16string GetText();
  // Deletes the span from the next start tag to the following end tag, both included.
  virtual void DelInformationX(const std::u16string& start, const std::u16string& end);
  // Deletes one span whose start tag the caller found at `s` (index: the search position to use,
  // or -1 to keep it).
  virtual void DelBlock(const std::u16string& start, const std::u16string& end, int32_t s,
                        int32_t index);

  // Puts `count` copies of the block between the next start tag and the end tag after it in
  // front of the block. The copies are indexed only by the next ParseTeg.
  void SetCycle(const std::u16string& start, const std::u16string& end, int32_t count, bool reset);
  // Search position := 0, pending reset cleared.
  void ResetSearch();

  // GetText without the copy: valid until the next edit or load.
  std::u16string_view TextView();
  // Replaces the text without a file (tests, fuzzing, generated documents). The tag index is left
  // as it was, as after LoadFile.
  void SetText(std::u16string text);
  // The live index entries in order, as (position, name): what FindTag would walk.
  std::vector<std::pair<int32_t, std::u16string>> IndexedTags() const;

  static constexpr std::u16string_view kOpenMarker = u"<!--%";
  static constexpr std::u16string_view kCloseMarker = u"%-->";
  // 5 + name length + 4.
  static int32_t TagLength(const std::u16string& name);

 private:
  int32_t SelectOptionAt(const std::u16string& option, int32_t start, const std::u16string& list_name,
                         bool by_value, bool unquoted_value);

  // The document as a gap buffer: head_ + tail_[tail_offset_, end). Edits happen at the gap.
  class GapText {
   public:
    void Assign(std::u16string text);
    size_t size() const { return head_.size() + tail_.size() - tail_offset_; }
    void Insert(size_t at, std::u16string_view value);
    void InsertRepeated(size_t at, std::u16string_view value, size_t count);
    void Erase(size_t at, size_t count);
    std::u16string Substr(size_t at, size_t count) const;
    // The whole text as one view; valid until the next edit.
    std::u16string_view Flat();

   private:
    void MoveGap(size_t at);
    std::u16string head_;
    std::u16string tail_;
    size_t tail_offset_ = 0;
    std::u16string spare_;  // memory reused when the gap moves back past the tail's slack
  };

  struct Entry {
    int64_t position;  // before the lazy shift, see PositionOf
    std::u16string name;
    bool live;
  };

  // Index bookkeeping. Physical indexes address entries_ (dead entries included); the search
  // position is physical and always at a live entry or the end.
  int64_t PositionOf(size_t physical) const;
  void SetPosition(size_t physical, int64_t position);
  void ShiftFrom(size_t physical, int64_t delta);
  size_t PhysicalOfLogical(int32_t logical) const;
  // The live entry just before the search position, or entries_.size().
  size_t FoundEntry() const;
  void Kill(size_t physical);
  void ClearIndex();
  // Applies the pending shift to every entry.
  void Settle();
  void CompactIfSparse();
  void TakePendingReset();

  void InsertAt(const std::u16string& value, int64_t offset, bool remove);
  // Deletes the span of a start tag (found, before the search position) and the end tag just
  // found, both included, and drops their entries and those between.
  void DeleteSpan(const std::u16string& start, int64_t s, const std::u16string& end, int64_t e);
  // Offset of the first occurrence of `pattern` at or after `from` in the text up to its first
  // zero unit, or -1.
  int64_t Search(std::u16string_view pattern, int64_t from);
  void InsertText(int64_t at, std::u16string_view value);

  GapText text_;
  std::vector<Entry> entries_;
  size_t live_count_ = 0;
  size_t search_ = 0;            // physical search position
  bool pending_reset_ = false;
  // Every entry at a physical index >= lazy_from_ has lazy_delta_ still to add.
  size_t lazy_from_ = 0;
  int64_t lazy_delta_ = 0;
};

}  // namespace quibrel::html
