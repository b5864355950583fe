#include "decks/DeckPreview.h"

#include <algorithm>

#include "base/TextConversion.h"

namespace quibrel::decks {

namespace {

constexpr size_t kMaxShownBytes = 60;

// The text on one line, cut at a character boundary when long.
std::string OneLine(const std::u16string& text) {
  std::string narrow = ToNarrow(text);
  std::string out;
  for (size_t i = 0; i < narrow.size(); ++i) {
    if (narrow[i] == '\r' && i + 1 < narrow.size() && narrow[i + 1] == '\n') continue;
    if (narrow[i] == '\n' || narrow[i] == '\r') out += " / ";
    else if (narrow[i] == '\t') out += ' ';
    else out += narrow[i];
  }
  if (out.size() > kMaxShownBytes) {
    size_t cut = kMaxShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  return out;
}

std::string Counted(uint32_t n, const std::string& one, const std::string& many) {
  return FillIn(n == 1 ? one : many, {std::to_string(n)});
}

}  // namespace

std::string FillIn(const std::string& pattern, std::initializer_list<std::string> arguments) {
  std::string out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      const size_t n = static_cast<size_t>(pattern[i + 1] - '1');
      if (n < arguments.size()) {
        out += *(arguments.begin() + n);
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

std::string DescribeImport(const DeckImport& deck, size_t first_rows, const PreviewTexts& texts) {
  std::string out;
  for (const DeckTree& file : deck.trees) {
    out += FillIn(texts.tree, {OneLine(file.tree.name), Counted(static_cast<uint32_t>(file.units.size()),
                                                                  texts.units_one, texts.units_many)}) +
           "\n";
    const size_t shown = std::min(first_rows, file.units.size());
    for (size_t i = 0; i < shown; ++i) {
      const KnowledgeUnit& unit = file.units[i];
      out += "  " + OneLine(unit.name) + " | " + OneLine(unit.description) + " | " +
             std::to_string(unit.remaining) + "\n";
    }
    if (shown < file.units.size())
      out += "  " + FillIn(texts.more, {std::to_string(file.units.size() - shown)}) + "\n";
  }
  if (deck.languages.size() > 2) {
    std::string names;
    for (size_t i = 0; i < deck.languages.size(); ++i)
      names += (i ? ", " : "") + std::to_string(i + 1) + " " + OneLine(ToWide(deck.languages[i]));
    out += FillIn(texts.languages, {names, std::to_string(deck.question_language + 1),
                                    std::to_string(deck.answer_language + 1)}) + "\n";
  }
  const TableFacts& table = deck.table;
  if (!table.encoding.empty()) {
    out += FillIn(texts.encoding, {table.encoding}) + "\n";
    // Empty where "#separator:"-style lines name the columns: then there is no header row.
    if (!table.header_row.empty()) {
      const std::string& line = table.header_left_out ? texts.header_left_out
                                : table.header_detected ? texts.header_kept_detected
                                                        : texts.header_kept;
      out += FillIn(line, {OneLine(ToWide(table.header_row))}) + "\n";
    }
    if (table.html) out += texts.html + "\n";
    else if (table.html_detected) out += texts.html_not_used + "\n";
  }
  const DroppedItems& d = deck.dropped;
  const struct {
    uint32_t count;
    const std::string& one;
    const std::string& many;
  } kKinds[] = {{d.media, texts.media_one, texts.media_many},
                {d.empty_notes, texts.empty_one, texts.empty_many},
                {d.empty_questions, texts.empty_questions_one, texts.empty_questions_many},
                {d.duplicates, texts.duplicates_one, texts.duplicates_many},
                {d.empty_decks, texts.empty_decks_one, texts.empty_decks_many},
                {d.images, texts.images_one, texts.images_many},
                {d.sounds, texts.sounds_one, texts.sounds_many},
                {d.choices, texts.choices_one, texts.choices_many},
                {d.examples, texts.examples_one, texts.examples_many},
                {d.conjugations, texts.conjugations_one, texts.conjugations_many},
                {d.comparisons, texts.comparisons_one, texts.comparisons_many}};
  std::string kinds;
  for (const auto& kind : kKinds) {
    if (kind.count == 0) continue;
    if (!kinds.empty()) kinds += texts.list_separator;
    kinds += Counted(kind.count, kind.one, kind.many);
  }
  out += (kinds.empty() ? texts.dropped_nothing : FillIn(texts.dropped, {kinds})) + "\n";
  return out;
}

}  // namespace quibrel::decks
