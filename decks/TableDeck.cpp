#include "decks/TableDeck.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "base/FileContents.h"
#include "base/TextConversion.h"
#include "decks/AnkiFieldText.h"
#include "decks/HtmlText.h"
#include "decks/RegularFile.h"
#include "decks/TableExport.h"
#include "decks/TreeBuilder.h"

namespace quibrel::decks {

namespace {

// Rows looked at to guess the separator of a file that does not name it.
constexpr size_t kSampleRows = 64;

bool Fail(std::string* problem, const std::string& why) {
  *problem = why;
  return false;
}

// The file's bytes; only regular files are opened, and never with a wait on a pipe or device.
bool ReadRegularFile(const std::string& path, std::string* bytes, std::string* problem) {
  switch (ReadFileBytes(path, kMaxDeckFileBytes, *bytes)) {
    case ReadStatus::kOk:
      return true;
    case ReadStatus::kCannotOpen:
      return Fail(problem, "Cannot open the file: " + std::string(std::strerror(errno)));
    case ReadStatus::kNotRegular:
      return Fail(problem, "Not a regular file (a folder, pipe or device cannot be imported)");
    case ReadStatus::kTooLarge:
      break;
  }
  return Fail(problem, "The file is larger than " + std::to_string(kMaxDeckFileBytes >> 20) + " MiB; it was not read");
}


bool Utf16ToUtf8(std::string_view bytes, bool big_endian, std::string* out, std::string* problem) {
  if (bytes.size() % 2 != 0) return Fail(problem, "Not a text file: the UTF-16 text has an odd length");
  out->reserve(bytes.size());
  auto unit = [&](size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? static_cast<uint32_t>((a << 8) | b) : static_cast<uint32_t>((b << 8) | a);
  };
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
      return Fail(problem, "Not a text file: invalid UTF-16 at byte " + std::to_string(i));
    AppendUtf8(*out, cp);
  }
  return true;
}

// The offset of the first byte that is not part of valid UTF-8 text (NUL counts as not text),
// or npos.
size_t FirstNonText(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return i;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else return i;
    if (s.size() - i <= n) return i;
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += n + 1;
  }
  return std::string_view::npos;
}

// Windows-1252's characters for the bytes 0x80..0x9F; 0 where it has none, and the byte stands for
// Latin-1's character of the same number. Every other byte is Latin-1's.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void Windows1252ToUtf8(std::string_view bytes, std::string* out) {
  out->reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out->push_back(c);
      continue;
    }
    const char16_t mapped = b < 0xA0 ? kWindows1252High[b - 0x80] : 0;
    AppendUtf8(*out, mapped != 0 ? mapped : b);
  }
}

// RFC 4180 records: fields in double quotes may hold separators, line breaks and doubled quotes;
// a quote inside an unquoted field is an ordinary character. Lines end in "\n" or "\r\n".
class RecordReader {
 public:
  RecordReader(std::string_view text, char separator) : text_(text), separator_(separator) {}

  size_t position() const { return at_; }
  // Fields so far with a quote that did not enclose them: text after a closing quote, or a
  // quote inside an unquoted field.
  size_t irregular() const { return irregular_; }
  size_t line() const { return line_; }
  bool AtEnd() const { return at_ >= text_.size(); }

  // The next record; false with `problem` set on an unclosed quote.
  bool Next(std::vector<std::string>* fields, std::string* problem) {
    fields->clear();
    fields->emplace_back();
    ++line_;
    while (at_ < text_.size()) {
      std::string& field = fields->back();
      const char c = text_[at_];
      if (c == '"' && field.empty() && !quoted_before_) {
        const size_t start_line = line_;
        ++at_;
        for (;;) {
          const size_t quote = text_.find('"', at_);
          if (quote == std::string_view::npos) {
            return Fail(problem, "Malformed quoting: the quote opened on line " +
                                     std::to_string(start_line) + " is never closed");
          }
          const std::string_view part = text_.substr(at_, quote - at_);
          for (char p : part) line_ += p == '\n';
          field.append(part);
          at_ = quote + 1;
          if (at_ < text_.size() && text_[at_] == '"') {
            field.push_back('"');
            ++at_;
            continue;
          }
          break;
        }
        quoted_before_ = true;
        if (at_ < text_.size() && text_[at_] != separator_ && text_[at_] != '\n' && text_[at_] != '\r')
          ++irregular_;
        continue;
      }
      if (c == separator_) {
        fields->emplace_back();
        quoted_before_ = false;
        ++at_;
        continue;
      }
      if (c == '\n' || (c == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n')) {
        at_ += c == '\r' ? 2 : 1;
        quoted_before_ = false;
        return true;
      }
      // Text after a closing quote is kept as written rather than refused.
      const size_t stop = text_.find_first_of(std::string{separator_, '\n', '\r'}, at_ + 1);
      const size_t end = stop == std::string_view::npos ? text_.size() : stop;
      const std::string_view part = text_.substr(at_, end - at_);
      if (part.find('"') != std::string_view::npos) ++irregular_;
      field.append(part);
      at_ = end;
    }
    quoted_before_ = false;
    return true;
  }

 private:
  std::string_view text_;
  char separator_;
  size_t at_ = 0;
  size_t line_ = 0;
  size_t irregular_ = 0;
  bool quoted_before_ = false;
};

// The separator of a file that does not name one: of tab, comma and semicolon, the one that
// splits the first rows into the same number (two or more) of fields most consistently, where
// a separator that leaves quotes not enclosing whole fields counts as less consistent than any
// that does not (the quotes then belong to another separator's fields). When none splits, the first
// of them that occurs at all, so that a broken quote is still found.
char GuessSeparator(std::string_view text, bool tab_first) {
  const char kCandidates[2][3] = {{'\t', ',', ';'}, {',', '\t', ';'}};
  char best = 0;
  double best_share = 0;
  bool best_regular = false;
  for (char candidate : kCandidates[tab_first ? 0 : 1]) {
    RecordReader reader(text, candidate);
    std::map<size_t, size_t> counts;
    std::vector<std::string> fields;
    std::string ignored;
    size_t rows = 0;
    while (rows < kSampleRows && !reader.AtEnd()) {
      if (!reader.Next(&fields, &ignored)) break;
      if (fields.size() == 1 && fields[0].empty()) continue;
      ++counts[fields.size()];
      ++rows;
    }
    size_t modal = 0, modal_rows = 0;
    for (const auto& [count, n] : counts)
      if (n > modal_rows) modal = count, modal_rows = n;
    if (modal < 2 || rows == 0) continue;
    const double share = static_cast<double>(modal_rows) / static_cast<double>(rows);
    const bool regular = reader.irregular() == 0;
    if (best == 0 || (regular && !best_regular) || (regular == best_regular && share > best_share))
      best = candidate, best_share = share, best_regular = regular;
  }
  if (best != 0) return best;
  const std::string_view sample = text.substr(0, 64 * 1024);
  for (char candidate : kCandidates[tab_first ? 0 : 1])
    if (sample.find(candidate) != std::string_view::npos) return candidate;
  return '\t';
}

struct Header {
  char separator = 0;
  bool html = false;
  bool html_named = false;  // an "#html:" line said whether fields are HTML
  bool from_export = false;  // any header line: the columns are fields, no count column
  std::string deck;          // "#deck:" for every row
  // 0-based columns that are not note fields; -1 when absent.
  int deck_column = -1;
  std::vector<int> other_columns;
};

int ColumnNumber(std::string_view value) {
  if (value.empty() || value.size() > 6) return -1;
  int n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n >= 1 ? n - 1 : -1;
}

char SeparatorByName(std::string_view value) {
  static const std::pair<std::string_view, char> kNames[] = {
      {"tab", '\t'}, {"comma", ','}, {"semicolon", ';'}, {"space", ' '}, {"pipe", '|'}, {"colon", ':'}};
  for (const auto& [name, c] : kNames)
    if (value == name) return c;
  if (value.size() == 1 && value[0] != '"' && value[0] != '\n' && value[0] != '\r') return value[0];
  return 0;
}

// Reads the "#key:value" lines and "#" comment lines at the top; returns where the rows begin.
size_t ReadHeader(std::string_view text, Header* header) {
  size_t at = 0;
  while (at < text.size() && text[at] == '#') {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at + 1, end - at - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end == text.size() ? end : end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon), value = line.substr(colon + 1);
    if (key == "separator") {
      header->separator = SeparatorByName(value);
    } else if (key == "html") {
      header->html = value == "true";
      header->html_named = true;
    } else if (key == "deck") {
      header->deck = std::string(value);
    } else if (key == "deck column") {
      header->deck_column = ColumnNumber(value);
    } else if (key == "notetype column" || key == "tags column" || key == "guid column") {
      if (ColumnNumber(value) >= 0) header->other_columns.push_back(ColumnNumber(value));
    } else if (key != "columns" && key != "notetype" && key != "tags") {
      continue;
    }
    header->from_export = true;
  }
  return at;
}

// A non-negative count that fits a unit, or -1.
int32_t CountOf(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 10) return -1;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(n) : -1;
}

// The lines a vocabulary program's table export puts above the rows ("Title:" and "Author:"
// followed by the separator).
bool IsDocumentInfoRow(const std::vector<std::string>& fields, size_t rows_so_far) {
  return rows_so_far < 2 && fields.size() >= 1 && (fields[0] == "Title:" || fields[0] == "Author:");
}

// The first cells of a header row: the words tables name their columns with, in English and
// French, lowercase, without accents' variants (both spellings listed).
bool IsHeaderWord(std::string_view cell) {
  static constexpr std::string_view kWords[] = {
      "question", "questions", "answer", "answers", "front", "back", "word", "words", "term", "terms",
      "definition", "definitions", "translation", "translations", "meaning", "meanings", "prompt", "response",
      "count", "remaining", "side 1", "side 2", "source", "target", "english", "french", "german", "spanish",
      "italian", "russian", "language", "native", "foreign", "expression", "phrase", "vocabulary",
      "r\xC3\xA9ponse", "reponse", "r\xC3\xA9ponses", "reponses", "recto", "verso", "mot", "mots", "terme",
      "termes", "d\xC3\xA9" "finition", "traduction", "traductions", "sens", "signification",
      "compte", "anglais", "fran\xC3\xA7" "ais", "francais", "allemand", "espagnol", "italien", "russe",
      "langue", "vocabulaire"};
  while (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t')) cell.remove_prefix(1);
  while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\t' || cell.back() == ':')) cell.remove_suffix(1);
  if (cell.empty() || cell.size() > 24) return false;
  std::string lower(cell);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // "Réponse" and "Définition" start with a capital that is two bytes in UTF-8.
  for (size_t at; (at = lower.find("\xC3\x89")) != std::string::npos;) lower.replace(at, 2, "\xC3\xA9");
  for (std::string_view word : kWords)
    if (lower == word) return true;
  return false;
}

// A field that holds markup: a tag ("<b>", "</i>", "<br/>", "<div class=...>") or an entity
// ("&amp;", "&#233;").
bool LooksLikeMarkup(std::string_view field) {
  for (size_t i = field.find_first_of("<&"); i != std::string_view::npos; i = field.find_first_of("<&", i + 1)) {
    size_t n = i + 1;
    if (field[i] == '<') {
      if (n < field.size() && field[n] == '/') ++n;
      const size_t name = n;
      while (n < field.size() && ((field[n] >= 'a' && field[n] <= 'z') || (field[n] >= 'A' && field[n] <= 'Z') ||
                                  (n > name && field[n] >= '0' && field[n] <= '9')))
        ++n;
      if (n > name && n < field.size() && (field[n] == '>' || field[n] == ' ' || field[n] == '/') &&
          field.find('>', n) != std::string_view::npos)
        return true;
    } else {
      if (n < field.size() && field[n] == '#') ++n;
      const size_t body = n;
      while (n < field.size() && n - body < 10 &&
             ((field[n] >= 'a' && field[n] <= 'z') || (field[n] >= 'A' && field[n] <= 'Z') ||
              (field[n] >= '0' && field[n] <= '9')))
        ++n;
      if (n - body >= 2 && n < field.size() && field[n] == ';') return true;
    }
  }
  return false;
}

// A note field with a cloze deletion ("{{c1::...}}").
bool HasCloze(std::string_view field) {
  for (size_t at = field.find("{{c"); at != std::string_view::npos; at = field.find("{{c", at + 3)) {
    size_t n = at + 3;
    while (n < field.size() && field[n] >= '0' && field[n] <= '9') ++n;
    if (n > at + 3 && field.compare(n, 2, "::") == 0) return true;
  }
  return false;
}

// One deck's tree as it is read: texts kept compactly until the end (see TreeBuilder).
struct TableTree {
  std::unique_ptr<TreeBuilder> builder;
  std::string name;
  uint64_t remaining_total = 0;
};

// The cells of a header row as the preview shows them: the first few, joined.
std::string HeaderRowText(const std::vector<std::string>& fields) {
  std::string text;
  for (size_t i = 0; i < fields.size() && i < 3; ++i) text += (i ? " | " : "") + fields[i].substr(0, 40);
  if (fields.size() > 3) text += " | ...";
  return text;
}

// What the first rows say about the whole table: whether its first row names the columns, and
// whether its fields are HTML. Looks at no more than the first rows, however wide they are.
struct Sample {
  bool header = false;
  std::string header_row;
  size_t markup_fields = 0, fields = 0;
};

Sample SampleRows(std::string_view text, char separator, bool from_export) {
  Sample sample;
  RecordReader reader(text, separator);
  std::vector<std::string> fields;
  std::string ignored;
  std::vector<std::string> first;
  size_t rows = 0, info_rows = 0, count_rows = 0, later_rows = 0;
  while (rows < kSampleRows && !reader.AtEnd()) {
    if (!reader.Next(&fields, &ignored)) break;
    if (!from_export && IsDocumentInfoRow(fields, info_rows + rows)) {
      ++info_rows;
      continue;
    }
    if (fields.size() == 1 && fields[0].empty()) continue;
    for (size_t i = 0; i < fields.size() && i < 8; ++i) {
      if (IsBlank(fields[i])) continue;
      ++sample.fields;
      sample.markup_fields += LooksLikeMarkup(fields[i]);
    }
    if (rows == 0) {
      first.swap(fields);
    } else {
      ++later_rows;
      count_rows += fields.size() >= 3 && CountOf(fields[2]) >= 0;
    }
    ++rows;
  }
  if (from_export || first.empty()) return sample;
  sample.header_row = HeaderRowText(first);
  const bool named = IsHeaderWord(first[0]) && (first.size() < 2 || IsHeaderWord(first[1]));
  // A count column under a third cell that is no count: the first row names it.
  const bool count_named = later_rows > 0 && count_rows == later_rows && first.size() >= 3 &&
                           !IsBlank(first[2]) && CountOf(first[2]) < 0;
  sample.header = named || count_named;
  return sample;
}

// Reads the rows; `release` (when given) is called once every row's text is kept, so the caller
// can give the file's bytes back before the units are made.
bool ReadTable(std::string_view bytes, const std::string& tree_name, DeckImport* out, std::string* problem,
               const ReadProgress& progress, const std::function<void()>& release, const ImportOptions& options) {
  std::string converted;
  std::string_view text = bytes;
  TableFacts facts;
  if (text.size() >= 2 && (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF")) {
    facts.encoding = text[0] == '\xFE' ? "UTF-16BE" : "UTF-16LE";
    if (!Utf16ToUtf8(text.substr(2), text[0] == '\xFE', &converted, problem)) return false;
    text = converted;
  } else {
    facts.encoding = "UTF-8";
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const size_t bad = FirstNonText(text);
    if (bad != std::string_view::npos && text.find('\0') != std::string_view::npos)
      return Fail(problem, "Not a text file: a NUL byte at byte " + std::to_string(text.find('\0')));
    // Spreadsheets on Windows write their own code page, and name it nowhere.
    if (bad != std::string_view::npos) {
      facts.encoding = "Windows-1252";
      Windows1252ToUtf8(text, &converted);
      text = converted;
    }
  }

  Header header;
  const size_t rows_start = ReadHeader(text, &header);
  text.remove_prefix(rows_start);
  const char separator =
      header.separator ? header.separator : options.separator ? options.separator : GuessSeparator(text, true);

  const Sample sample = SampleRows(text, separator, header.from_export);
  facts.header_detected = sample.header;
  facts.header_row = sample.header_row;
  facts.header_left_out = !header.from_export && (options.header == Choice::kYes ||
                                                  (options.header == Choice::kDetect && sample.header));
  // Most fields look like markup: read as HTML, unless the header lines or the user say otherwise.
  facts.html_detected = sample.markup_fields * 2 > sample.fields;
  facts.html = options.html == Choice::kYes ||
               (options.html == Choice::kDetect && (header.html || (!header.html_named && facts.html_detected)));

  // Columns that hold the note's fields, in order.
  auto is_field = [&](size_t column) {
    if (static_cast<int>(column) == header.deck_column) return false;
    for (int other : header.other_columns)
      if (static_cast<int>(column) == other) return false;
    return true;
  };

  DeckImport result;
  std::vector<TableTree> builders;
  std::map<std::string, size_t> tree_of_deck;
  auto builder_for = [&](const std::string& deck) -> TableTree& {
    const std::string name = deck.empty() ? (header.deck.empty() ? tree_name : header.deck) : deck;
    auto [it, added] = tree_of_deck.emplace(name, builders.size());
    if (added) {
      builders.emplace_back();
      builders.back().name = name;
      builders.back().builder = std::make_unique<TreeBuilder>(name, &result.dropped);
    }
    return builders[it->second];
  };
  auto plain = [&](std::string& field, ClozeSide side, DroppedItems* dropped) {
    if (side != ClozeSide::kNone) return facts.html ? AnkiFieldToText(field, dropped, side) : ResolveCloze(field, side);
    return facts.html ? HtmlToPlainText(field, dropped) : std::move(field);
  };

  const int32_t default_count = KnowledgeTree().default_count;
  RecordReader reader(text, separator);
  std::vector<std::string> fields;
  std::vector<std::string> note;
  size_t rows = 0;
  bool first_row = true;
  while (!reader.AtEnd()) {
    if (progress && (rows & 1023) == 0 && rows > 0 &&
        !progress(static_cast<double>(rows_start + reader.position()) /
                  static_cast<double>(rows_start + text.size()))) {
      return Fail(problem, "The import was cancelled");
    }
    if (!reader.Next(&fields, problem)) return false;
    if (!header.from_export && IsDocumentInfoRow(fields, rows)) {
      ++rows;
      continue;
    }
    ++rows;
    if (fields.size() == 1 && fields[0].empty()) {
      ++result.dropped.empty_notes;
      continue;
    }
    if (first_row) {
      first_row = false;
      if (facts.header_left_out) continue;
    }
    note.clear();
    std::string deck;
    for (size_t column = 0; column < fields.size(); ++column) {
      if (static_cast<int>(column) == header.deck_column) deck = fields[column];
      if (!is_field(column)) continue;
      if (!header.from_export && IsFormulaGuarded(fields[column])) fields[column].erase(0, 1);
      note.push_back(std::move(fields[column]));
    }
    note.resize(std::max<size_t>(note.size(), 2));
    // A cloze note of another program's export asks its first field with the deletions hidden
    // and answers with them shown, as a package's cloze note does.
    const bool cloze = header.from_export && HasCloze(note[0]);
    std::string question = plain(note[0], cloze ? ClozeSide::kQuestion : ClozeSide::kNone, &result.dropped);
    std::string answer = cloze ? plain(note[0], ClozeSide::kAnswer, nullptr) : std::string();
    int32_t count = -1;
    // The third column is the count still needed when it is one; any other text there, and
    // every further column, belongs to the answer rather than being lost.
    for (size_t extra = 1; extra < note.size(); ++extra) {
      if (extra == 2 && !header.from_export) {
        count = CountOf(note[2]);
        if (count >= 0 || IsBlank(note[2])) continue;
      }
      std::string field = plain(note[extra], ClozeSide::kNone, &result.dropped);
      if (extra == 1 && !cloze) {
        answer = std::move(field);
        continue;
      }
      if (IsBlank(field)) continue;
      if (!answer.empty()) answer.push_back('\n');
      answer.append(field);
    }
    if (IsBlank(question) && IsBlank(answer)) {
      ++result.dropped.empty_notes;
      continue;
    }
    TableTree& tree = builder_for(deck);
    const size_t before = tree.builder->unit_count();
    tree.builder->Add(question, answer, count);
    if (tree.builder->unit_count() > before)
      tree.remaining_total += static_cast<uint64_t>(count >= 0 ? count : default_count);
  }
  converted = std::string();
  if (release) release();
  result.trees.reserve(builders.size());
  for (TableTree& builder : builders) {
    // A deck whose every row was dropped (no question, empty, repeated) makes no tree.
    if (builder.builder->unit_count() == 0) continue;
    result.trees.push_back(builder.builder->Take());
    builder.builder.reset();
    KnowledgeTree& tree = result.trees.back().tree;
    const uint64_t total = std::min<uint64_t>(builder.remaining_total, UINT32_MAX);
    tree.remaining_percent = std::min(
        100.0, KnowledgeTree::PercentFor(static_cast<uint32_t>(total), tree.default_count,
                                         static_cast<uint32_t>(result.trees.back().units.size())));
  }
  if (result.trees.empty()) return Fail(problem, "The file holds no cards");
  result.table = std::move(facts);
  *out = std::move(result);
  return true;
}

}  // namespace

bool ReadTableText(std::string_view bytes, const std::string& tree_name, DeckImport* out,
                   std::string* problem, const ReadProgress& progress, const ImportOptions& options) {
  return ReadTable(bytes, tree_name, out, problem, progress, {}, options);
}

bool ReadTableDeck(const std::string& path, DeckImport* out, std::string* problem,
                   const ReadProgress& progress, ImportOptions options) {
  std::string bytes;
  if (!ReadRegularFile(path, &bytes, problem)) return false;
  // A ".txt" may be split by anything; a ".tsv" says what splits it.
  const bool tsv = path.size() >= 4 && (path.compare(path.size() - 4, 4, ".tsv") == 0 ||
                                        path.compare(path.size() - 4, 4, ".TSV") == 0);
  if (options.separator == 0 && tsv) options.separator = '\t';
  return ReadTable(bytes, NameFromPath(path), out, problem, progress, [&] { std::string().swap(bytes); }, options);
}

}  // namespace quibrel::decks
