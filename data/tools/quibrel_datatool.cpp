// quibrel-datatool: turns the readable data sources kept in git into the files the programs read.
//
//   quibrel-datatool loc  IN OUT
//       UTF-8 text -> UTF-16LE with a byte-order mark and CR LF line ends (the ".loc" form).
//   quibrel-datatool page IN OUT [--css FILE]... [--include KEY=FILE]... [--strings FILE]...
//                                [--set KEY=TEXT]...
//       A skin page source -> UTF-16LE with a byte-order mark. "{{css}}" is replaced by the CSS
//       files joined in order, "{{KEY}}" of an include by that file's text (scripts, the logo),
//       "{{KEY}}" of a --set by its TEXT, whose own "{{key}}"s are filled from the strings (so
//       one source serves pages that differ only in which texts and files they name), and any
//       other "{{key}}" by its value in the strings files (the first file that defines it wins).
//       An unknown key fails the build, so a page never ships with a placeholder left in it.
//   quibrel-datatool knw  IN OUT
//       A readable knowledge-tree source -> a ".knw" knowledge-tree file (layout below).
//
// Every failure prints "file:line: reason" and exits with 1; the output is written only when the
// whole input converted, into a temporary file renamed over OUT, so a failed or interrupted build
// never leaves a half-written data file in the program folder.
//
// ".knw" layout (all integers little-endian, texts UTF-16LE without terminator or BOM):
//   uint32 name length in code units, name, uint32 description length, description,
//   float64 remaining percent, int32 default count, int32 repeat percent, uint32 unit count N,
//   then N times: uint32 name length, name, uint32 description length, description,
//   int32 remaining.
//
// Knowledge-tree source: one "field: value" per line, "#" starts a comment line. Tree fields
// first (name, description, default, repeat, percent), then units, each opened by "unit:" (its
// question) and followed by "answer:" lines (joined with CR LF) and an optional "remaining:"
// (the tree's default when absent). Texts are stored the way the editing pages store them: a
// double quote becomes "&quot;", "<" "&lt;" and ">" "&gt;".

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Longest ".loc" line the reader accepts, line end included, in UTF-16 units.
constexpr size_t kMaxLocLineUnits = 2047;

struct Failure {
  std::string where;
  std::string reason;
};

[[noreturn]] void Fail(const std::string& where, const std::string& reason) {
  throw Failure{where, reason};
}

std::string At(const std::string& file, size_t line) {
  return file + ":" + std::to_string(line);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot open for reading");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail(path, "read error");
  // A UTF-8 signature some editors add is not part of the text.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) Fail(path, "cannot open for writing");
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) Fail(path, "write error");
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    Fail(path, std::string("cannot replace: ") + std::strerror(errno));
  }
}

// Strict UTF-8 -> UTF-16: overlong forms, surrogates and code points past U+10FFFF are refused
// with the line they stand on, so a mis-saved source is caught at build time.
std::u16string Utf8ToUtf16(const std::string& text, const std::string& file, size_t line = 1) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F;
      extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F;
      extra = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07;
      extra = 3;
    } else {
      Fail(At(file, line), "invalid UTF-8 byte");
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size()) Fail(At(file, line), "truncated UTF-8 sequence");
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) Fail(At(file, line), "invalid UTF-8 continuation byte");
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[extra]) Fail(At(file, line), "overlong UTF-8 sequence");
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail(At(file, line), "invalid code point");
    if (cp == 0) Fail(At(file, line), "NUL character (the readers stop at the first zero unit)");
    if (cp == '\n') ++line;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

void AppendUnitsLE(std::string& out, const std::u16string& text) {
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
}

std::string WithBom(const std::u16string& text) {
  std::string out("\xFF\xFE", 2);
  AppendUnitsLE(out, text);
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\n') {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      lines.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) {
    if (current.back() == '\r') current.pop_back();
    lines.push_back(current);
  }
  return lines;
}

// --- loc ---

void ConvertLoc(const std::string& in, const std::string& out) {
  const std::vector<std::string> lines = SplitLines(ReadAll(in));
  std::u16string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::u16string line = Utf8ToUtf16(lines[i], in, i + 1);
    if (line.find(u'\r') != std::u16string::npos) Fail(At(in, i + 1), "stray carriage return");
    if (line.size() + 2 > kMaxLocLineUnits) Fail(At(in, i + 1), "line longer than the reader's limit");
    text += line;
    text += u"\r\n";
  }
  WriteAll(out, WithBom(text));
}

// --- page ---

using Strings = std::map<std::string, std::string>;

// "key = value" lines; "#" comment lines and blank lines are skipped. The value runs from the
// first non-blank after "=" to the end of the line, so it may hold any markup.
void LoadStrings(const std::string& path, Strings& strings) {
  const std::vector<std::string> lines = SplitLines(ReadAll(path));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) Fail(At(path, i + 1), "expected key = value");
    std::string key = line.substr(first, eq - first);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (key.empty()) Fail(At(path, i + 1), "empty key");
    size_t v = eq + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    // The first file that defines a key wins, so a skin's own strings can override shared ones.
    strings.emplace(key, line.substr(v));
  }
}

// `text` with every "{{key}}" replaced; `sets` (when given) are filled in turn from `strings`.
std::string Expand(const std::string& text, const std::string& where, const Strings& strings,
                   const Strings* sets) {
  std::string result;
  result.reserve(text.size() * 2);
  size_t line = 1;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "{{") == 0) {
      const size_t end = text.find("}}", i + 2);
      if (end == std::string::npos) Fail(At(where, line), "unclosed {{");
      const std::string key = text.substr(i + 2, end - i - 2);
      if (sets && sets->count(key)) {
        result += Expand(sets->at(key), "--set " + key, strings, nullptr);
      } else {
        const auto it = strings.find(key);
        if (it == strings.end()) Fail(At(where, line), "unknown placeholder {{" + key + "}}");
        result += it->second;
      }
      i = end + 2;
      continue;
    }
    if (text[i] == '\n') ++line;
    result.push_back(text[i]);
    ++i;
  }
  return result;
}

void ConvertPage(const std::string& in, const std::string& out, const std::vector<std::string>& css_files,
                 const std::vector<std::string>& includes, const std::vector<std::string>& string_files,
                 const std::vector<std::string>& set_texts) {
  Strings sets;
  for (const auto& set : set_texts) {
    const size_t eq = set.find('=');
    if (eq == std::string::npos || eq == 0) Fail(set, "a set is KEY=TEXT");
    sets[set.substr(0, eq)] = set.substr(eq + 1);
  }
  Strings strings;
  for (const auto& include : includes) {
    const size_t eq = include.find('=');
    if (eq == std::string::npos || eq == 0) Fail(include, "an include is KEY=FILE");
    std::string text = ReadAll(include.substr(eq + 1));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    strings[include.substr(0, eq)] = text;
  }
  for (const auto& file : string_files) LoadStrings(file, strings);
  std::string css;
  for (const auto& file : css_files) css += ReadAll(file);
  strings["css"] = css;

  const std::string result = Expand(ReadAll(in), in, strings, &sets);
  // Tags are the engine's only syntax; a broken one would stop the program when the page is
  // built, so refuse it here.
  for (size_t pos = result.find("<!--%"); pos != std::string::npos; pos = result.find("<!--%", pos + 5)) {
    const size_t close = result.find("%-->", pos + 5);
    const size_t next = result.find("<!--%", pos + 5);
    if (close == std::string::npos || (next != std::string::npos && next < close))
      Fail(in, "tag opened with <!--% is not closed with %--> before the next tag");
  }
  WriteAll(out, WithBom(Utf8ToUtf16(result, in)));
}

// --- knw ---

struct Unit {
  std::u16string name;
  std::u16string description;
  std::optional<int32_t> remaining;
  size_t line = 0;
};

struct Tree {
  std::u16string name;
  std::u16string description;
  bool has_description = false;
  double remaining_percent = 100.0;
  int32_t default_count = 3;
  int32_t repeat_percent = 15;
  std::vector<Unit> units;
};

std::u16string EscapeStored(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'"') out += u"&quot;";
    else if (c == u'<') out += u"&lt;";
    else if (c == u'>') out += u"&gt;";
    else out.push_back(c);
  }
  return out;
}

long long ParseInteger(const std::string& value, const std::string& where, long long lo, long long hi) {
  if (value.empty()) Fail(where, "missing number");
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(value.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n < lo || n > hi)
    Fail(where, "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
  return n;
}

void AppendU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void AppendText(std::string& out, const std::u16string& text) {
  AppendU32(out, static_cast<uint32_t>(text.size()));
  AppendUnitsLE(out, text);
}

void AppendDouble(std::string& out, double v) {
  uint64_t bits = 0;
  static_assert(sizeof bits == sizeof v);
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void ConvertKnw(const std::string& in, const std::string& out) {
  const std::vector<std::string> lines = SplitLines(ReadAll(in));
  Tree tree;
  bool has_name = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string where = At(in, i + 1);
    const std::string& line = lines[i];
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) Fail(where, "expected field: value");
    const std::string field = line.substr(first, colon - first);
    std::string value = line.substr(colon + 1);
    const size_t v = value.find_first_not_of(" \t");
    value = v == std::string::npos ? std::string() : value.substr(v);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    const std::u16string wide = Utf8ToUtf16(value, in, i + 1);

    if (field == "unit") {
      if (wide.empty()) Fail(where, "a unit needs its question");
      tree.units.push_back(Unit{EscapeStored(wide), {}, std::nullopt, i + 1});
    } else if (field == "answer") {
      if (tree.units.empty()) Fail(where, "answer before the first unit");
      Unit& unit = tree.units.back();
      if (!unit.description.empty()) unit.description += u"\r\n";
      unit.description += EscapeStored(wide);
    } else if (field == "remaining") {
      if (tree.units.empty()) Fail(where, "remaining before the first unit");
      tree.units.back().remaining = static_cast<int32_t>(ParseInteger(value, where, 0, 1000));
    } else if (!tree.units.empty()) {
      Fail(where, "tree field '" + field + "' after the first unit");
    } else if (field == "name") {
      if (wide.empty()) Fail(where, "the tree needs a name");
      tree.name = EscapeStored(wide);
      has_name = true;
    } else if (field == "description") {
      if (tree.has_description) tree.description += u"\r\n";
      tree.description += EscapeStored(wide);
      tree.has_description = true;
    } else if (field == "default") {
      tree.default_count = static_cast<int32_t>(ParseInteger(value, where, 1, 1000));
    } else if (field == "repeat") {
      tree.repeat_percent = static_cast<int32_t>(ParseInteger(value, where, 0, 100));
    } else if (field == "percent") {
      tree.remaining_percent = static_cast<double>(ParseInteger(value, where, 0, 100000));
    } else {
      Fail(where, "unknown field '" + field + "'");
    }
  }
  if (!has_name) Fail(in, "the tree has no name");
  if (tree.units.empty()) Fail(in, "the tree has no units");

  std::string bytes;
  AppendText(bytes, tree.name);
  AppendText(bytes, tree.description);
  AppendDouble(bytes, tree.remaining_percent);
  AppendU32(bytes, static_cast<uint32_t>(tree.default_count));
  AppendU32(bytes, static_cast<uint32_t>(tree.repeat_percent));
  AppendU32(bytes, static_cast<uint32_t>(tree.units.size()));
  for (const Unit& unit : tree.units) {
    AppendText(bytes, unit.name);
    AppendText(bytes, unit.description);
    AppendU32(bytes, static_cast<uint32_t>(unit.remaining.value_or(tree.default_count)));
  }
  WriteAll(out, bytes);
}

int Usage() {
  std::cerr << "usage: quibrel-datatool loc IN OUT\n"
               "       quibrel-datatool page IN OUT [--css FILE]... [--include KEY=FILE]... [--strings FILE]...\n"
               "                                    [--set KEY=TEXT]...\n"
               "       quibrel-datatool knw IN OUT\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string command = argv[1];
  const std::string in = argv[2];
  const std::string out = argv[3];
  try {
    if (command == "loc" && argc == 4) {
      ConvertLoc(in, out);
    } else if (command == "knw" && argc == 4) {
      ConvertKnw(in, out);
    } else if (command == "page") {
      std::vector<std::string> css;
      std::vector<std::string> includes;
      std::vector<std::string> strings;
      std::vector<std::string> sets;
      for (int i = 4; i < argc; i += 2) {
        if (i + 1 >= argc) return Usage();
        const std::string option = argv[i];
        if (option == "--css") css.push_back(argv[i + 1]);
        else if (option == "--include") includes.push_back(argv[i + 1]);
        else if (option == "--strings") strings.push_back(argv[i + 1]);
        else if (option == "--set") sets.push_back(argv[i + 1]);
        else return Usage();
      }
      ConvertPage(in, out, css, includes, strings, sets);
    } else {
      return Usage();
    }
  } catch (const Failure& f) {
    std::cerr << f.where << ": " << f.reason << "\n";
    return 1;
  }
  return 0;
}
