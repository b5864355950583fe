#include "decks/HtmlText.h"

#include <array>
#include <cstdint>

#include "base/TextConversion.h"

namespace quibrel::decks {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[at + i]) != prefix[i]) return false;
  return true;
}

// Elements whose start and end begin a new line of text.
bool IsBlock(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kBlocks = {
      "p",  "div", "li", "ul", "ol", "tr", "table", "h1", "h2", "h3", "h4",
      "h5", "h6",  "blockquote", "pre", "dd", "dt", "dl", "section", "article", "hr", "title"};
  for (std::string_view b : kBlocks)
    if (name == b) return true;
  return false;
}

// Elements that stand for a picture, a sound or a film: they cannot come along.
bool IsMedia(std::string_view name) {
  return name == "img" || name == "audio" || name == "video" || name == "object" || name == "embed";
}

// The index after the '>' that ends the tag opened at html[at], or npos when it never ends. A
// '>' inside a quoted attribute value does not end it.
size_t TagEnd(std::string_view html, size_t at) {
  char quote = 0;
  for (size_t i = at + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The code point of the entity starting at html[at] == '&' and its length, or 0 when it is not
// one this decoder knows.
size_t DecodeEntity(std::string_view html, size_t at, uint32_t* cp) {
  const size_t semicolon = html.find(';', at);
  if (semicolon == std::string_view::npos || semicolon - at > 12) return 0;
  std::string_view body = html.substr(at + 1, semicolon - at - 1);
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return 0;
    uint32_t value = 0;
    for (char c : digits) {
      uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
      else if (hex && Lower(c) >= 'a' && Lower(c) <= 'f') d = static_cast<uint32_t>(Lower(c) - 'a' + 10);
      else return 0;
      value = value * (hex ? 16 : 10) + d;
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    *cp = value;
    return semicolon - at + 1;
  }
  struct Named {
    std::string_view name;
    uint32_t cp;
  };
  // The entities card editors write.
  static constexpr Named kNamed[] = {
      {"amp", '&'},       {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
      {"nbsp", ' '},      {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026}, {"laquo", 0xAB},
      {"raquo", 0xBB},    {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D},
      {"bdquo", 0x201E},  {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"deg", 0xB0},
      {"middot", 0xB7},   {"bull", 0x2022},  {"times", 0xD7},   {"divide", 0xF7},  {"plusmn", 0xB1},
      {"euro", 0x20AC},   {"pound", 0xA3},   {"sect", 0xA7},    {"shy", 0xAD},     {"larr", 0x2190},
      {"rarr", 0x2192},   {"harr", 0x2194},  {"uarr", 0x2191},  {"darr", 0x2193},  {"le", 0x2264},
      {"ge", 0x2265},     {"ne", 0x2260},    {"zwnj", 0x200C},  {"zwj", 0x200D},   {"thinsp", 0x2009},
      {"ensp", 0x2002},   {"emsp", 0x2003},  {"iexcl", 0xA1},   {"iquest", 0xBF},  {"szlig", 0xDF},
      {"auml", 0xE4},     {"ouml", 0xF6},    {"uuml", 0xFC},    {"Auml", 0xC4},    {"Ouml", 0xD6},
      {"Uuml", 0xDC},     {"eacute", 0xE9},  {"egrave", 0xE8},  {"ecirc", 0xEA},   {"agrave", 0xE0},
      {"aacute", 0xE1},   {"acirc", 0xE2},   {"ccedil", 0xE7},  {"iacute", 0xED},  {"oacute", 0xF3},
      {"uacute", 0xFA},   {"ntilde", 0xF1},  {"Eacute", 0xC9},  {"Ntilde", 0xD1},  {"alpha", 0x3B1},
      {"beta", 0x3B2},    {"gamma", 0x3B3},  {"delta", 0x3B4},  {"pi", 0x3C0},     {"mu", 0x3BC},
      {"lambda", 0x3BB},  {"sigma", 0x3C3}};
  for (const Named& n : kNamed) {
    if (body == n.name) {
      *cp = n.cp;
      return semicolon - at + 1;
    }
  }
  return 0;
}

class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  void Text(char c) {
    if (IsSpace(c)) {
      space_ = !out_->empty() && out_->back() != '\n';
      return;
    }
    Flush();
    out_->push_back(c);
  }
  void CodePoint(uint32_t cp) {
    // A white-space character written as an entity ("&#10;") is white space like any other.
    if (cp < 0x80 && IsSpace(static_cast<char>(cp))) return Text(' ');
    Flush();
    AppendUtf8(*out_, cp);
  }
  // <br>: always a break (two in a row leave an empty line; more leave no more than one, as
  // editors pile up breaks that mean nothing on a unit's page).
  void Break() {
    space_ = false;
    if (!out_->empty() && !out_->ends_with("\n\n")) out_->push_back('\n');
  }
  // A block's edge: a break unless the text already stands at a line start.
  void BlockEdge() {
    space_ = false;
    if (!out_->empty() && out_->back() != '\n') out_->push_back('\n');
  }
  void Finish() {
    while (!out_->empty() && (out_->back() == '\n' || out_->back() == ' ')) out_->pop_back();
  }

 private:
  void Flush() {
    if (space_) out_->push_back(' ');
    space_ = false;
  }
  std::string* out_;
  bool space_ = false;
};

}  // namespace

std::string HtmlToPlainText(std::string_view html, DroppedItems* dropped) {
  std::string out;
  out.reserve(html.size());
  Writer writer(&out);
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      if (html.compare(i, 4, "<!--") == 0) {
        const size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      const size_t end = TagEnd(html, i);
      size_t n = i + 1;
      const bool closing = n < html.size() && html[n] == '/';
      if (closing) ++n;
      // <!DOCTYPE ...> and the like say nothing about the text.
      if (!closing && n < html.size() && html[n] == '!' && end != std::string_view::npos) {
        i = end;
        continue;
      }
      std::string name;
      if (n < html.size() && IsAlpha(html[n]))
        while (n < html.size() && IsAlnum(html[n]) && name.size() < 16) name.push_back(Lower(html[n++]));
      // A "<" that does not open a tag ("a < b", "1 <2", or no ">" anywhere after it) is text.
      if (name.empty() || end == std::string_view::npos) {
        writer.Text(c);
        ++i;
        continue;
      }
      i = end;
      if (name == "br") {
        writer.Break();
      } else if (IsMedia(name)) {
        if (dropped && !closing) ++dropped->media;
      } else if ((name == "script" || name == "style") && !closing) {
        const std::string end_tag = "</" + name;
        size_t close = i;
        while (close < html.size() && !StartsWithNoCase(html, close, end_tag)) ++close;
        const size_t after = close < html.size() ? TagEnd(html, close) : std::string_view::npos;
        i = after == std::string_view::npos ? html.size() : after;
      } else if (IsBlock(name)) {
        writer.BlockEdge();
      } else if (name == "td" || name == "th") {
        writer.Text(' ');  // cells of a row stay apart
      }
      continue;
    }
    if (c == '[' && StartsWithNoCase(html, i, "[sound:")) {
      const size_t end = html.find(']', i + 7);
      if (end != std::string_view::npos) {
        if (dropped) ++dropped->media;
        i = end + 1;
        continue;
      }
    }
    if (c == '&') {
      uint32_t cp = 0;
      const size_t length = DecodeEntity(html, i, &cp);
      if (length > 0) {
        writer.CodePoint(cp);
        i += length;
        continue;
      }
    }
    writer.Text(c);
    ++i;
  }
  writer.Finish();
  return out;
}

}  // namespace quibrel::decks
