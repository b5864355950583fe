#include "decks/TableExport.h"

#include <cctype>

#include "base/XFunc.h"

namespace quibrel::decks {

std::string PlainFromPage(const std::u16string& stored) {
  std::string text = ToNarrow(stored);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (text.compare(i, 6, "&quot;") == 0) { out += '"'; i += 5; continue; }
      if (text.compare(i, 4, "&lt;") == 0) { out += '<'; i += 3; continue; }
      if (text.compare(i, 4, "&gt;") == 0) { out += '>'; i += 3; continue; }
    }
    out += text[i];
  }
  return out;
}

namespace {

void AppendField(const std::string& field, std::string* out) {
  // Every separator the reader might guess is quoted, not only the one in use.
  const bool quote = field.find_first_of(",;\t\"\r\n") != std::string::npos ||
                     (!field.empty() && field[0] == '#');
  if (!quote) {
    out->append(field);
    return;
  }
  out->push_back('"');
  for (char c : field) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

}  // namespace

std::string EncodeTable(const std::vector<KnowledgeUnit>& units, char separator) {
  std::string out;
  for (const KnowledgeUnit& unit : units) {
    AppendField(PlainFromPage(unit.name), &out);
    out.push_back(separator);
    AppendField(PlainFromPage(unit.description), &out);
    out.push_back(separator);
    out += std::to_string(unit.remaining);
    out.push_back('\n');
  }
  return out;
}

char TableSeparatorOfPath(const std::string& path) {
  auto ends_with = [&](const char* ext) {
    const std::string e(ext);
    if (path.size() < e.size()) return false;
    for (size_t i = 0; i < e.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(path[path.size() - e.size() + i])) != e[i]) return false;
    return true;
  };
  if (ends_with(".csv")) return ',';
  if (ends_with(".tsv")) return '\t';
  return 0;
}

}  // namespace quibrel::decks
