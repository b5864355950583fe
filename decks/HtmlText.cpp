#include "decks/HtmlText.h"

#include <array>
#include <cstdint>

#include "base/XFunc.h"

namespace quibrel::decks {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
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
  static constexpr Named kNamed[] = {
      {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},    {"apos", '\''},
      {"nbsp", ' '},     {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026},
      {"laquo", 0xAB},   {"raquo", 0xBB},   {"copy", 0xA9},    {"reg", 0xAE},    {"deg", 0xB0},
      {"times", 0xD7},   {"divide", 0xF7},  {"euro", 0x20AC},  {"shy", 0xAD},    {"middot", 0xB7},
      {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D}};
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
    if (cp == ' ') return Text(' ');
    Flush();
    AppendUtf8(*out_, cp);
  }
  // <br>: always a break (two in a row leave an empty line).
  void Break() {
    space_ = false;
    if (!out_->empty()) out_->push_back('\n');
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
      const size_t close = html.find('>', i + 1);
      size_t n = i + 1;
      const bool closing = n < html.size() && html[n] == '/';
      if (closing) ++n;
      std::string name;
      while (n < html.size() && IsAlnum(html[n]) && name.size() < 16) name.push_back(Lower(html[n++]));
      // A "<" that does not open a tag ("a < b", or no ">" anywhere after it) is text.
      if (name.empty() || close == std::string_view::npos) {
        writer.Text(c);
        ++i;
        continue;
      }
      i = close + 1;
      if (name == "br") {
        writer.Break();
      } else if (name == "img") {
        if (dropped) ++dropped->media;
      } else if ((name == "script" || name == "style") && !closing) {
        const std::string end_tag = "</" + name;
        size_t end = i;
        while (end < html.size() && !StartsWithNoCase(html, end, end_tag)) ++end;
        const size_t gt = html.find('>', end);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
      } else if (IsBlock(name)) {
        writer.BlockEdge();
      }
      continue;
    }
    if (c == '[' && html.compare(i, 7, "[sound:") == 0) {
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
