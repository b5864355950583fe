#pragma once
// A card field's HTML as the plain text a unit holds: tags dropped, line breaks kept (<br>, block
// elements), entities decoded, media (<img>, <audio>, <video>, <object>, <embed>, [sound:...])
// dropped and counted. Cloze deletions ({{c1::text}} or {{c1::text::hint}}) are resolved for
// the side asked for.

#include <string>
#include <string_view>

#include "decks/DeckImport.h"

namespace quibrel::decks {

enum class ClozeSide {
  kNone,      // cloze markers stay as they are
  kQuestion,  // each deletion becomes "[hint]", or "[…]" without a hint
  kAnswer,    // each deletion becomes its text
};

// `dropped` (may be null) gets the media references removed.
std::string AnkiFieldToText(std::string_view html, DroppedItems* dropped,
                            ClozeSide cloze = ClozeSide::kNone);

// Only the cloze step, on the field's HTML.
std::string ResolveCloze(std::string_view html, ClozeSide side);

}  // namespace quibrel::decks
