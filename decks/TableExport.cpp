#include "decks/TableExport.h"

#include <cctype>

#include "base/TextConversion.h"
#include "html/PageText.h"

namespace quibrel::decks {

std::string PlainFromPage(const std::u16string& stored) { return ToNarrow(html::Shown(stored)); }

namespace {

// Starts like a formula: "=", "+", "-" or "@" after any number of apostrophes.
bool LooksLikeFormula(std::string_view field) {
  const size_t first = field.find_first_not_of('\'');
  return first != std::string_view::npos && std::string_view("=+-@").find(field[first]) != std::string_view::npos;
}

void AppendField(const std::string& text, TableStyle style, std::string* out) {
  const std::string guarded = LooksLikeFormula(text) ? "'" + text : std::string();
  const std::string& field = guarded.empty() ? text : guarded;
  const char* special = style == TableStyle::kCsv ? ",;\t\"\r\n" : "\t\r\n";
  const bool quote = field.find_first_of(special) != std::string::npos ||
                     (!field.empty() && (field[0] == '#' || field[0] == '"'));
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

bool IsFormulaGuarded(std::string_view field) {
  return field.size() >= 2 && field[0] == '\'' && LooksLikeFormula(field.substr(1));
}

std::string EncodeTable(const std::vector<KnowledgeUnit>& units, TableStyle style) {
  const char separator = style == TableStyle::kCsv ? ',' : '\t';
  std::string out;
  for (const KnowledgeUnit& unit : units) {
    AppendField(PlainFromPage(unit.name), style, &out);
    out.push_back(separator);
    AppendField(PlainFromPage(unit.description), style, &out);
    out.push_back(separator);
    out += std::to_string(unit.remaining);
    out.push_back('\n');
  }
  return out;
}

std::optional<TableStyle> TableStyleOfPath(const std::string& path) {
  auto ends_with = [&](const char* ext) {
    const std::string e(ext);
    if (path.size() < e.size()) return false;
    for (size_t i = 0; i < e.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(path[path.size() - e.size() + i])) != e[i]) return false;
    return true;
  };
  if (ends_with(".csv")) return TableStyle::kCsv;
  if (ends_with(".tsv") || ends_with(".txt")) return TableStyle::kTsv;
  return std::nullopt;
}

}  // namespace quibrel::decks
