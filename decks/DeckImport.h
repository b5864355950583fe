#pragma once
// A deck file of another program (or a table) as it will become Quibrel trees, before anything
// is written: the trees with their units, and what the reader left out. Readers never touch the
// store; the caller shows this as a preview and writes it only when the user agrees.
//
// Texts are plain text as the user should see them (no markup, entities decoded); the writer
// escapes them for the store the same way as the pages do.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/KnowledgeTreeFile.h"

namespace quibrel::decks {

// What was dropped, counted, for the preview and the command line summary.
struct DroppedItems {
  uint32_t media = 0;        // images, sounds and other media references removed from fields
  uint32_t empty_notes = 0;  // entries with neither question nor answer
  uint32_t duplicates = 0;   // an entry with the same question and answer as an earlier one
  uint32_t empty_decks = 0;  // decks of a package without a note of their own or below them
  // Entries with an answer but no question: a unit must ask something.
  uint32_t empty_questions = 0;
  // What a vocabulary file holds beside the words, which a unit cannot.
  uint32_t images = 0, sounds = 0, choices = 0, examples = 0, conjugations = 0, comparisons = 0;
};

// A deck's units, held compactly: their plain UTF-8 texts back to back and a small entry each,
// about a third of what the same units take as records (two UTF-16 strings and a record each).
// A unit is made as a record only when asked for.
class DeckUnits {
 public:
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // `remaining`: the answers the unit still needs; negative for the tree's default (see
  // SetDefaultRemaining).
  void Add(std::string_view question, std::string_view answer, int32_t remaining);
  std::string_view question(size_t i) const { return {texts_.data() + entries_[i].at, entries_[i].question_size}; }
  std::string_view answer(size_t i) const {
    return {texts_.data() + entries_[i].at + entries_[i].question_size, entries_[i].answer_size};
  }
  int32_t remaining(size_t i) const { return entries_[i].remaining; }
  // Gives every unit that takes the tree's default its count.
  void SetDefaultRemaining(int32_t count);
  // Unit i as a record: name, description and remaining; id and tree id 0.
  KnowledgeUnit operator[](size_t i) const;
  void Fill(size_t i, KnowledgeUnit* unit) const;

  // Walks the units as records, made one by one.
  class Iterator {
   public:
    Iterator(const DeckUnits* units, size_t i) : units_(units), i_(i) {}
    KnowledgeUnit operator*() const { return (*units_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    const DeckUnits* units_;
    size_t i_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  struct Entry {
    uint64_t at;  // the question's first byte in texts_; the answer follows it
    uint32_t question_size, answer_size;
    int32_t remaining;
  };
  std::string texts_;
  std::vector<Entry> entries_;
};

struct DeckTree {
  // Name, description, remaining_percent, default_count, repeat_percent; id 0, unit_ids empty.
  KnowledgeTree tree;
  // In file order.
  DeckUnits units;
};

// What the reader of a table found out and decided, for the preview.
struct TableFacts {
  std::string encoding;          // the text encoding read: "UTF-8", "UTF-16LE", "Windows-1252", ...
  bool header_detected = false;  // the first row looks like column names
  bool header_left_out = false;  // the first row was not made a unit (detected, or as asked)
  std::string header_row;        // the first row's cells joined by " | ", when it was looked at
  bool html_detected = false;    // the fields look like markup
  bool html = false;             // the fields were read as HTML
};

struct DeckImport {
  // One tree per deck.
  std::vector<DeckTree> trees;
  DroppedItems dropped;
  // Set by the table reader only (`table.encoding` empty for other formats).
  TableFacts table;
  // A vocabulary file's languages in its order, and the two chosen (see ImportOptions).
  std::vector<std::string> languages;
  size_t question_language = 0, answer_language = 1;
};

// What the user decided for a table, or left to the reader to find out.
enum class Choice { kDetect, kYes, kNo };

// How to read a deck; the defaults find everything out.
struct ImportOptions {
  // Tables.
  char separator = 0;  // 0: named by the file's header lines, else guessed
  Choice header = Choice::kDetect;  // whether the first row names the columns
  Choice html = Choice::kDetect;    // whether fields are HTML (header lines may say so too)
  // Vocabulary files: the languages (0-based, in the file's order) that ask and that answer.
  size_t question_language = 0, answer_language = 1;
};

// Called now and then with the share read so far (0..1); returning false cancels the read.
using ReadProgress = std::function<bool(double share)>;

enum class DeckFormat { kKnowledgeTree, kTable, kKvtml, kAnkiPackage, kUnknown };

// The format by the file name's extension (".knw", ".csv", ".tsv", ".txt", ".kvtml", ".apkg",
// ".colpkg"), case-insensitively.
DeckFormat FormatOfPath(const std::string& path);

// Reads the deck file at `path`. False with a clear English reason in `problem` when the file
// cannot be read, is not of its format, is too large, or was cancelled. Only regular files are
// opened, without blocking.
bool ReadDeckFile(const std::string& path, DeckImport* out, std::string* problem,
                  const ReadProgress& progress = {}, const ImportOptions& options = {});

}  // namespace quibrel::decks
