// Card fields: any bytes, on every cloze side, must become tidy plain text (no blank line at
// either end, no run of blank lines, no space at a line's ends) without a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decks/AnkiFieldText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string_view field(reinterpret_cast<const char*>(data), size);
  using quibrel::decks::ClozeSide;
  if (quibrel::decks::ResolveCloze(field, ClozeSide::kNone) != field) abort();
  for (ClozeSide side : {ClozeSide::kNone, ClozeSide::kQuestion, ClozeSide::kAnswer}) {
    quibrel::decks::DroppedItems dropped;
    const std::string text = quibrel::decks::AnkiFieldToText(field, &dropped, side);
    if (text.empty()) continue;
    if (text.front() == '\n' || text.back() == '\n' || text.find("\n\n\n") != std::string::npos) abort();
    if (text.front() == ' ' || text.back() == ' ' || text.find(" \n") != std::string::npos ||
        text.find("\n ") != std::string::npos)
      abort();
  }
  return 0;
}
