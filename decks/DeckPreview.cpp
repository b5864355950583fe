#include "decks/DeckPreview.h"

#include <algorithm>

#include "base/XFunc.h"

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

std::string Counted(uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string DescribeImport(const DeckImport& deck, size_t first_rows) {
  std::string out;
  for (const KnowledgeTreeFile& file : deck.trees) {
    out += "Tree \"" + OneLine(file.tree.name) + "\": " +
           Counted(static_cast<uint32_t>(file.units.size()), "unit", "units") + "\n";
    const size_t shown = std::min(first_rows, file.units.size());
    for (size_t i = 0; i < shown; ++i) {
      const KnowledgeUnit& unit = file.units[i];
      out += "  " + OneLine(unit.name) + " | " + OneLine(unit.description) + " | " +
             std::to_string(unit.remaining) + "\n";
    }
    if (shown < file.units.size()) out += "  ... and " + std::to_string(file.units.size() - shown) + " more\n";
  }
  const DroppedItems& d = deck.dropped;
  if (d.media == 0 && d.empty_notes == 0 && d.duplicates == 0) {
    out += "Dropped: nothing\n";
  } else {
    out += "Dropped: " + Counted(d.media, "media reference", "media references") + ", " +
           Counted(d.empty_notes, "empty note", "empty notes") + ", " +
           Counted(d.duplicates, "duplicate", "duplicates") + "\n";
  }
  return out;
}

}  // namespace quibrel::decks
