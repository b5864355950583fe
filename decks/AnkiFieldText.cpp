/*
 * Turns an Anki card field's HTML into plain text in two steps: ResolveCloze rewrites cloze
 * deletions for the side asked for, then HtmlToPlainText strips tags and media. ResolveCloze
 * copies the input to the output in one pass and pushes a frame at each "{{". Nested deletions are
 * therefore replaced innermost first, and an outer deletion sees its inner ones already resolved.
 */
#include "decks/AnkiFieldText.h"

#include <cctype>
#include <vector>

#include "decks/HtmlText.h"

namespace quibrel::decks {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";
// Deeper nesting than this is left as written: no card needs it and it bounds the work.
constexpr size_t kMaxClozeDepth = 32;

// Expects pos to be no greater than text.size(); every caller passes a position inside the text
// being scanned.
bool StartsWith(std::string_view text, size_t pos, std::string_view prefix) {
  return text.size() - pos >= prefix.size() && text.compare(pos, prefix.size(), prefix) == 0;
}

}  // namespace

std::string ResolveCloze(std::string_view html, ClozeSide side) {
  if (side == ClozeSide::kNone) return std::string(html);
  struct Frame {
    bool cloze;
    size_t start;                            // where the opener begins in `out`
    size_t text;                             // where the deletion's text begins
    size_t hint = std::string_view::npos;    // where its "::hint" begins
  };
  std::string out;
  std::vector<Frame> frames;
  size_t pos = 0;
  while (pos < html.size()) {
    // At the depth cap, a further "{{" is copied as ordinary characters.
    if (StartsWith(html, pos, "{{") && frames.size() < kMaxClozeDepth) {
      size_t p = pos + 2;
      bool cloze = false;
      if (p < html.size() && (html[p] == 'c' || html[p] == 'C')) {
        size_t digits = p + 1;
        while (digits < html.size() && std::isdigit(static_cast<unsigned char>(html[digits]))) ++digits;
        // A "{{" counts as a cloze opener only when c or C is followed by at least one digit and
        // then "::"; "{{c::" and "{{c1:" stay plain frames.
        if (digits > p + 1 && StartsWith(html, digits, "::")) {
          cloze = true;
          p = digits + 2;
        }
      }
      if (!cloze) p = pos + 2;
      const size_t start = out.size();
      // The opener is copied too, so an opener that is never closed stays in the output as
      // written.
      out.append(html.substr(pos, p - pos));
      frames.push_back(Frame{cloze, start, out.size()});
      pos = p;
      continue;
    }
    // Only the first "::" inside a deletion marks the hint; any later "::" stays part of the hint
    // text.
    if (StartsWith(html, pos, "::") && !frames.empty() && frames.back().cloze &&
        frames.back().hint == std::string_view::npos) {
      frames.back().hint = out.size();
      out += "::";
      pos += 2;
      continue;
    }
    if (StartsWith(html, pos, "}}") && !frames.empty()) {
      const Frame f = frames.back();
      frames.pop_back();
      pos += 2;
      // A plain "{{...}}" is kept literally; its frame exists only to balance the braces.
      if (!f.cloze) {
        out += "}}";
        continue;
      }
      // For "{{c1::Paris::city}}", the text is "Paris" and the hint is "city": the answer side
      // yields "Paris" and the question side yields "[city]". Without "::city", the question side
      // yields "[", kEllipsis, "]".
      const size_t text_end = f.hint == std::string_view::npos ? out.size() : f.hint;
      std::string replacement;
      if (side == ClozeSide::kAnswer) {
        replacement = out.substr(f.text, text_end - f.text);
      } else {
        const std::string hint = f.hint == std::string_view::npos ? std::string() : out.substr(f.hint + 2);
        replacement = "[" + (hint.empty() ? std::string(kEllipsis) : hint) + "]";
      }
      // Cutting back to the opener drops the opener, text and hint before the replacement goes in;
      // for "{{c1::a {{c2::b}} c}}" on the answer side, the inner pass leaves "a b c" for the
      // outer one.
      out.resize(f.start);
      out += replacement;
      continue;
    }
    out += html[pos++];
  }
  return out;
}

std::string AnkiFieldToText(std::string_view field, DroppedItems* dropped, ClozeSide cloze) {
  return HtmlToPlainText(ResolveCloze(field, cloze), dropped);
}

}  // namespace quibrel::decks
