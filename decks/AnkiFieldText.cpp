#include "decks/AnkiFieldText.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "base/XFunc.h"

namespace quibrel::decks {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";
// Deeper nesting than this is left as written: no card needs it and it bounds the work.
constexpr size_t kMaxClozeDepth = 32;

bool StartsWith(std::string_view text, size_t pos, std::string_view prefix) {
  return text.size() - pos >= prefix.size() && text.compare(pos, prefix.size(), prefix) == 0;
}

bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view prefix) {
  if (text.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != prefix[i]) return false;
  return true;
}

// NUL cannot stand in a unit's text.
void AppendCodePoint(char32_t c, std::string* out) { AppendUtf8(*out, c == 0 ? 0xFFFD : c); }

struct NamedEntity {
  const char* name;
  char32_t code;
};

// The entities card editors write; an unknown one stays as written.
constexpr NamedEntity kEntities[] = {
    {"amp", '&'},       {"lt", '<'},         {"gt", '>'},         {"quot", '"'},
    {"apos", '\''},     {"nbsp", ' '},       {"ndash", 0x2013},   {"mdash", 0x2014},
    {"hellip", 0x2026}, {"laquo", 0xAB},     {"raquo", 0xBB},     {"lsquo", 0x2018},
    {"rsquo", 0x2019},  {"ldquo", 0x201C},   {"rdquo", 0x201D},   {"bdquo", 0x201E},
    {"copy", 0xA9},     {"reg", 0xAE},       {"trade", 0x2122},   {"deg", 0xB0},
    {"middot", 0xB7},   {"bull", 0x2022},    {"times", 0xD7},     {"divide", 0xF7},
    {"plusmn", 0xB1},   {"euro", 0x20AC},    {"pound", 0xA3},     {"sect", 0xA7},
    {"shy", 0xAD},      {"larr", 0x2190},    {"rarr", 0x2192},    {"harr", 0x2194},
    {"uarr", 0x2191},   {"darr", 0x2193},    {"le", 0x2264},      {"ge", 0x2265},
    {"ne", 0x2260},     {"zwnj", 0x200C},    {"zwj", 0x200D},     {"thinsp", 0x2009},
    {"ensp", 0x2002},   {"emsp", 0x2003},    {"iexcl", 0xA1},     {"iquest", 0xBF},
    {"szlig", 0xDF},    {"auml", 0xE4},      {"ouml", 0xF6},      {"uuml", 0xFC},
    {"Auml", 0xC4},     {"Ouml", 0xD6},      {"Uuml", 0xDC},      {"eacute", 0xE9},
    {"egrave", 0xE8},   {"ecirc", 0xEA},     {"agrave", 0xE0},    {"aacute", 0xE1},
    {"acirc", 0xE2},    {"ccedil", 0xE7},    {"iacute", 0xED},    {"oacute", 0xF3},
    {"uacute", 0xFA},   {"ntilde", 0xF1},    {"Eacute", 0xC9},    {"Ntilde", 0xD1},
    {"alpha", 0x3B1},   {"beta", 0x3B2},     {"gamma", 0x3B3},    {"delta", 0x3B4},
    {"pi", 0x3C0},      {"mu", 0x3BC},       {"lambda", 0x3BB},   {"sigma", 0x3C3},
};

// Decodes the entity at `pos` (which holds '&'); returns the bytes consumed, 0 when it is none.
size_t DecodeEntity(std::string_view html, size_t pos, std::string* out) {
  const size_t end = html.find(';', pos + 1);
  if (end == std::string_view::npos || end - pos > 12 || end == pos + 1) return 0;
  const std::string_view body = html.substr(pos + 1, end - pos - 1);
  if (body[0] == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const size_t first = hex ? 2 : 1;
    if (first >= body.size()) return 0;
    char32_t code = 0;
    for (size_t i = first; i < body.size(); ++i) {
      const char ch = body[i];
      int digit;
      if (ch >= '0' && ch <= '9') digit = ch - '0';
      else if (hex && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
      else if (hex && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
      else return 0;
      code = code * (hex ? 16 : 10) + digit;
      if (code > 0x10FFFF) code = 0x110000;  // stays out of range, never overflows
    }
    AppendCodePoint(code, out);
    return end - pos + 1;
  }
  for (const NamedEntity& e : kEntities) {
    if (body == e.name) {
      AppendCodePoint(e.code, out);
      return end - pos + 1;
    }
  }
  return 0;
}

enum class TagKind { kInline, kBreak, kBlock, kMedia, kSkipContent };

TagKind KindOf(std::string_view name) {
  static const char* const kBlocks[] = {"p",  "div", "li", "ul", "ol", "tr", "table", "h1", "h2", "h3",
                                        "h4", "h5",  "h6", "blockquote", "pre", "hr", "dt", "dd", "section"};
  static const char* const kMedia[] = {"img", "audio", "video", "object", "embed"};
  if (name == "br") return TagKind::kBreak;
  if (name == "script" || name == "style") return TagKind::kSkipContent;
  for (const char* b : kBlocks)
    if (name == b) return TagKind::kBlock;
  for (const char* m : kMedia)
    if (name == m) return TagKind::kMedia;
  return TagKind::kInline;
}

// Builds the text with collapsed white space and explicit line breaks.
class TextOut {
 public:
  void Char(char ch) {
    if (space_ && !text_.empty() && text_.back() != '\n') text_ += ' ';
    space_ = false;
    text_ += ch;
  }
  void Text(const std::string& s) {
    for (char ch : s) Char(ch);
  }
  void Space() { space_ = true; }
  void Break() {
    text_ += '\n';
    space_ = false;
  }
  void SoftBreak() {
    if (!text_.empty() && text_.back() != '\n') text_ += '\n';
    space_ = false;
  }
  // Lines trimmed, at most one empty line in a row, none at either end.
  std::string Finish() const {
    std::string out;
    size_t blank_run = 0;
    size_t pos = 0;
    while (pos <= text_.size()) {
      size_t nl = text_.find('\n', pos);
      if (nl == std::string::npos) nl = text_.size();
      std::string_view line(text_.data() + pos, nl - pos);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      if (line.empty()) {
        ++blank_run;
      } else {
        if (!out.empty()) out += blank_run > 0 ? "\n\n" : "\n";
        out.append(line);
        blank_run = 0;
      }
      pos = nl + 1;
    }
    return out;
  }

 private:
  std::string text_;
  bool space_ = false;
};

// The end of the tag opened at `pos` (the index after '>'), or npos when it never closes.
size_t TagEnd(std::string_view html, size_t pos) {
  char quote = 0;
  for (size_t i = pos + 1; i < html.size(); ++i) {
    const char ch = html[i];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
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
    if (StartsWith(html, pos, "{{") && frames.size() < kMaxClozeDepth) {
      size_t p = pos + 2;
      bool cloze = false;
      if (p < html.size() && (html[p] == 'c' || html[p] == 'C')) {
        size_t digits = p + 1;
        while (digits < html.size() && std::isdigit(static_cast<unsigned char>(html[digits]))) ++digits;
        if (digits > p + 1 && StartsWith(html, digits, "::")) {
          cloze = true;
          p = digits + 2;
        }
      }
      if (!cloze) p = pos + 2;
      const size_t start = out.size();
      out.append(html.substr(pos, p - pos));
      frames.push_back(Frame{cloze, start, out.size()});
      pos = p;
      continue;
    }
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
      if (!f.cloze) {
        out += "}}";
        continue;
      }
      const size_t text_end = f.hint == std::string_view::npos ? out.size() : f.hint;
      std::string replacement;
      if (side == ClozeSide::kAnswer) {
        replacement = out.substr(f.text, text_end - f.text);
      } else {
        const std::string hint = f.hint == std::string_view::npos ? std::string() : out.substr(f.hint + 2);
        replacement = "[" + (hint.empty() ? std::string(kEllipsis) : hint) + "]";
      }
      out.resize(f.start);
      out += replacement;
      continue;
    }
    out += html[pos++];
  }
  return out;
}

std::string AnkiFieldToText(std::string_view field, DroppedItems* dropped, ClozeSide cloze) {
  const std::string resolved = ResolveCloze(field, cloze);
  const std::string_view html = resolved;
  auto count_media = [dropped] {
    if (dropped) ++dropped->media;
  };
  TextOut out;
  size_t pos = 0;
  while (pos < html.size()) {
    const char ch = html[pos];
    if (ch == '[' && StartsWithNoCase(html, pos, "[sound:")) {
      const size_t close = html.find(']', pos);
      if (close != std::string_view::npos) {
        count_media();
        pos = close + 1;
        continue;
      }
    }
    if (ch == '<') {
      if (StartsWith(html, pos, "<!--")) {
        const size_t close = html.find("-->", pos + 4);
        pos = close == std::string_view::npos ? html.size() : close + 3;
        continue;
      }
      size_t p = pos + 1;
      const bool closing = p < html.size() && html[p] == '/';
      if (closing) ++p;
      size_t name_end = p;
      while (name_end < html.size() && std::isalnum(static_cast<unsigned char>(html[name_end]))) ++name_end;
      const size_t end = TagEnd(html, pos);
      const bool is_tag = name_end > p && std::isalpha(static_cast<unsigned char>(html[p])) &&
                          end != std::string_view::npos;
      if (!is_tag && !(p < html.size() && html[p] == '!' && end != std::string_view::npos)) {
        out.Char('<');  // a lone "<" as in "a < b"
        ++pos;
        continue;
      }
      if (!is_tag) {  // <!DOCTYPE ...> and the like
        pos = end;
        continue;
      }
      std::string name(html.substr(p, name_end - p));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      pos = end;
      switch (KindOf(name)) {
        case TagKind::kBreak: out.Break(); break;
        case TagKind::kBlock: out.SoftBreak(); break;
        case TagKind::kMedia:
          if (!closing) count_media();
          break;
        case TagKind::kSkipContent:
          if (!closing) {
            const std::string close_tag = "</" + name;
            size_t close = pos;
            while (close < html.size() && !StartsWithNoCase(html, close, close_tag)) ++close;
            const size_t after = close < html.size() ? TagEnd(html, close) : std::string_view::npos;
            pos = after == std::string_view::npos ? html.size() : after;
          }
          break;
        case TagKind::kInline:
          if (name == "td" || name == "th") out.Space();
          break;
      }
      continue;
    }
    if (ch == '&') {
      std::string decoded;
      const size_t used = DecodeEntity(html, pos, &decoded);
      if (used > 0) {
        out.Text(decoded);
        pos += used;
        continue;
      }
    }
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f') {
      out.Space();
      ++pos;
      continue;
    }
    out.Char(ch);
    ++pos;
  }
  return out.Finish();
}

}  // namespace quibrel::decks
