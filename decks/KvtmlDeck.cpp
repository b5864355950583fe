#include "decks/KvtmlDeck.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "decks/RegularFile.h"
#include "decks/TreeBuilder.h"

namespace quibrel::decks {
namespace {

// Vocabulary files are small; a DOM of this much XML already takes several times its size.
constexpr uint64_t kMaxKvtmlBytes = uint64_t{256} << 20;
constexpr size_t kMaxReportedErrors = 3;

struct ParseErrors {
  std::vector<std::string> messages;
  bool encoding = false;  // the bytes did not fit the encoding the file declares
};

// libxml2 hands parser errors to the context's structured handler; collecting them here keeps
// them out of stderr and puts them into the reason shown to the user.
void CollectError(void* user_data, xmlErrorPtr error) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(user_data);
  auto* errors = static_cast<ParseErrors*>(ctxt->_private);
  if (!errors || !error || error->level < XML_ERR_ERROR) return;
  if (error->code == XML_ERR_INVALID_CHAR || error->code == XML_ERR_INVALID_ENCODING) errors->encoding = true;
  if (errors->messages.size() >= kMaxReportedErrors) return;
  std::string message = error->message ? error->message : "unknown error";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  message = "line " + std::to_string(error->line) + ": " + message;
  if (std::find(errors->messages.begin(), errors->messages.end(), message) == errors->messages.end())
    errors->messages.push_back(std::move(message));
}

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

bool IsElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* FirstChild(const xmlNode* parent, const char* name) {
  for (const xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (IsElement(c, name)) return c;
  return nullptr;
}

std::string Attribute(const xmlNode* node, const char* name) {
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
    std::string value;
    for (const xmlNode* c = a->children; c; c = c->next)
      if (c->type == XML_TEXT_NODE && c->content) value += reinterpret_cast<const char*>(c->content);
    return value;
  }
  return {};
}

// The text inside `node`. Entity references are never expanded (that is where an entity bomb or
// an external entity would strike): meeting one sets `entity` to its name and stops.
void AppendText(const xmlNode* node, std::string* out, std::string* entity) {
  for (const xmlNode* c = node->children; c && entity->empty(); c = c->next) {
    switch (c->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (c->content) *out += reinterpret_cast<const char*>(c->content);
        break;
      case XML_ELEMENT_NODE: AppendText(c, out, entity); break;
      case XML_ENTITY_REF_NODE:
        *entity = c->name ? reinterpret_cast<const char*>(c->name) : "?";
        break;
      default: break;
    }
  }
}

struct Translation {
  std::string id;
  std::string text;
  std::string comment;
};

class Reader {
 public:
  Reader(const std::string& path, std::string* problem) : path_(path), problem_(problem) {}

  bool Read(const xmlNode* root, DeckImport* out, const ReadProgress& progress) {
    if (!FirstChild(root, "entries") && FirstChild(root, "e")) return ReadVersion1(root, out, progress);
    std::string title;
    if (!TextOf(FirstChild(FirstChild(root, "information"), "title"), &title)) return false;
    if (title.empty()) title = NameFromPath(path_);

    // Columns in the order the file declares its languages; the first is the question.
    std::vector<std::string> columns;
    if (const xmlNode* identifiers = FirstChild(root, "identifiers")) {
      for (const xmlNode* i = identifiers->children; i; i = i->next)
        if (IsElement(i, "identifier")) columns.push_back(Attribute(i, "id"));
    }

    const xmlNode* entries = FirstChild(root, "entries");
    size_t total = 0;
    for (const xmlNode* e = entries ? entries->children : nullptr; e; e = e->next) total += IsElement(e, "entry");

    TreeBuilder tree(title, &out->dropped);
    size_t done = 0;
    for (const xmlNode* e = entries ? entries->children : nullptr; e; e = e->next) {
      if (!IsElement(e, "entry")) continue;
      if (++done % 1024 == 0 && progress && !progress(static_cast<double>(done) / total)) {
        *problem_ = "The import of " + path_ + " was cancelled.";
        return false;
      }
      std::vector<Translation> translations;
      for (const xmlNode* t = e->children; t; t = t->next) {
        if (!IsElement(t, "translation")) continue;
        Translation tr;
        tr.id = Attribute(t, "id");
        if (!TextOf(FirstChild(t, "text"), &tr.text) || !TextOf(FirstChild(t, "comment"), &tr.comment))
          return false;
        translations.push_back(std::move(tr));
      }
      for (const Translation& tr : translations)
        if (std::find(columns.begin(), columns.end(), tr.id) == columns.end()) columns.push_back(tr.id);
      AddEntry(translations, columns, &tree);
    }
    out->trees.push_back(tree.Take());
    return true;
  }

 private:
  // The first version: <e> entries right under the root, the original in <o>, translations in
  // <t>, the title in the root's attribute.
  bool ReadVersion1(const xmlNode* root, DeckImport* out, const ReadProgress& progress) {
    std::string title = TrimText(Attribute(root, "title"));
    if (title.empty()) title = NameFromPath(path_);
    size_t total = 0;
    for (const xmlNode* e = root->children; e; e = e->next) total += IsElement(e, "e");
    TreeBuilder tree(title, &out->dropped);
    size_t done = 0;
    for (const xmlNode* e = root->children; e; e = e->next) {
      if (!IsElement(e, "e")) continue;
      if (++done % 1024 == 0 && progress && !progress(static_cast<double>(done) / total)) {
        *problem_ = "The import of " + path_ + " was cancelled.";
        return false;
      }
      std::vector<Translation> translations(1);
      translations[0].id = "o";
      if (!TextOf(FirstChild(e, "o"), &translations[0].text)) return false;
      size_t n = 0;
      for (const xmlNode* t = e->children; t; t = t->next) {
        if (!IsElement(t, "t")) continue;
        Translation tr;
        tr.id = std::to_string(n++);
        if (!TextOf(t, &tr.text)) return false;
        translations.push_back(std::move(tr));
      }
      std::vector<std::string> columns;
      for (const Translation& tr : translations) columns.push_back(tr.id);
      AddEntry(translations, columns, &tree);
    }
    out->trees.push_back(tree.Take());
    return true;
  }

  // The trimmed text of `node` (empty when there is none); false when it uses an entity.
  bool TextOf(const xmlNode* node, std::string* text) {
    text->clear();
    if (!node) return true;
    std::string entity;
    std::string raw;
    AppendText(node, &raw, &entity);
    if (!entity.empty()) {
      *problem_ = path_ + " uses the XML entity \"&" + entity +
                  ";\", which is not expanded for safety (entities can hide a huge expansion or "
                  "another file); nothing was imported.";
      return false;
    }
    *text = TrimText(raw);
    return true;
  }

  static void AddEntry(const std::vector<Translation>& translations,
                       const std::vector<std::string>& columns, TreeBuilder* tree) {
    auto in_column = [&](size_t i) -> const Translation* {
      if (i >= columns.size()) return nullptr;
      for (const Translation& tr : translations)
        if (tr.id == columns[i]) return &tr;
      return nullptr;
    };
    const Translation* question = in_column(0);
    const Translation* answer = in_column(1);
    std::vector<std::string> lines;
    auto add_line = [&lines](const std::string& line) {
      if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    };
    if (answer) add_line(answer->text);
    if (question) add_line(question->comment);
    if (answer) add_line(answer->comment);
    for (size_t i = 2; i < columns.size(); ++i) {
      if (const Translation* other = in_column(i)) {
        add_line(other->text);
        add_line(other->comment);
      }
    }
    std::string joined;
    for (const std::string& line : lines) {
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    // An entry with only comments or other languages has nothing to ask or to answer with.
    if ((!question || question->text.empty()) && (!answer || answer->text.empty())) joined.clear();
    tree->Add(question ? question->text : std::string(), joined);
  }

  const std::string& path_;
  std::string* problem_;
};

bool IsUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (extra == 9 || i + extra >= bytes.size()) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 2) return false;
    i += extra + 1;
  }
  return true;
}

using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Parses `bytes` as `encoding` (null: as the file declares); null with the reason in `errors`.
DocPtr Parse(std::string_view bytes, const char* encoding, ParseErrors* errors, std::string* last_error) {
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    *last_error = "out of memory";
    return nullptr;
  }
  ctxt->_private = errors;
  ctxt->sax->serror = CollectError;
  // No XML_PARSE_NOENT (entities stay references), no DTD loading or validation, no network, and
  // libxml2's default limits (no XML_PARSE_HUGE) against deep nesting and amplification.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  DocPtr doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding, options));
  if (doc && ctxt->wellFormed && errors->messages.empty()) return doc;
  const xmlError* last = xmlCtxtGetLastError(ctxt.get());
  *last_error = last && last->message ? TrimText(last->message) : "not well-formed XML";
  return nullptr;
}

}  // namespace

bool ReadKvtmlDeckBytes(std::string_view bytes, const std::string& path, DeckImport* out,
                        std::string* problem, const ReadProgress& progress) {
  if (bytes.size() > kMaxKvtmlBytes) {
    *problem = path + " is too large for a vocabulary file.";
    return false;
  }
  ParseErrors errors;
  std::string last_error;
  DocPtr doc = Parse(bytes, nullptr, &errors, &last_error);
  if (!doc && errors.encoding && !IsUtf8(bytes)) {
    // Older vocabulary files declare UTF-8 but were written in Latin-1.
    ParseErrors again;
    doc = Parse(bytes, "ISO-8859-1", &again, &last_error);
  }
  if (!doc) {
    std::string reason;
    for (const std::string& m : errors.messages) reason += (reason.empty() ? "" : "; ") + m;
    if (reason.empty()) reason = last_error;
    *problem = path + " is not a readable XML file (" + reason + ").";
    return false;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !IsElement(root, "kvtml")) {
    *problem = path + " is not a KVTML vocabulary file (its root element is not <kvtml>).";
    return false;
  }
  DeckImport read;
  Reader reader(path, problem);
  if (!reader.Read(root, &read, progress)) return false;
  if (read.trees.front().units.empty()) {
    *problem = path + " holds no vocabulary entries.";
    return false;
  }
  *out = std::move(read);
  return true;
}

bool ReadKvtmlDeck(const std::string& path, DeckImport* out, std::string* problem,
                   const ReadProgress& progress) {
  RegularFile file;
  std::string bytes;
  if (!file.Open(path, kMaxKvtmlBytes, problem) || !file.ReadAll(&bytes, problem)) return false;
  return ReadKvtmlDeckBytes(bytes, path, out, problem, progress);
}

}  // namespace quibrel::decks
