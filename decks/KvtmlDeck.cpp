#include "decks/KvtmlDeck.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/TextConversion.h"
#include "decks/RegularFile.h"
#include "decks/TreeBuilder.h"

namespace quibrel::decks {
namespace {

constexpr size_t kMaxReportedErrors = 3;

struct ParseErrors {
  std::vector<std::string> messages;
  bool encoding = false;  // the bytes did not fit the encoding the file declares
};

// libxml2 hands parser errors to the context's structured handler; collecting them here keeps
// them out of stderr and puts them into the reason shown to the user.
void CollectError(void* user_data, xmlErrorPtr error) {
  auto* errors = static_cast<ParseErrors*>(user_data);
  if (!errors || !error || error->level < XML_ERR_ERROR) return;
  if (error->code == XML_ERR_INVALID_CHAR || error->code == XML_ERR_INVALID_ENCODING) errors->encoding = true;
  if (errors->messages.size() >= kMaxReportedErrors) return;
  std::string message = error->message ? error->message : "unknown error";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  message = "line " + std::to_string(error->line) + ": " + message;
  if (std::find(errors->messages.begin(), errors->messages.end(), message) == errors->messages.end())
    errors->messages.push_back(std::move(message));
}

struct ReaderFree {
  void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};
struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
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

// Reads the file as a stream: only one entry's elements exist at a time, each handed over
// whole (expanded) and freed as the reader moves past it, so memory follows the units read, not
// the file's markup. Both layouts are read in the same pass: the second version's <entries>
// wins when it is there, else the first version's <e> entries right under the root.
class Reader {
 public:
  Reader(const std::string& path, std::string* problem, const ImportOptions& options)
      : path_(path), problem_(problem), options_(options), first_version_("", &first_version_dropped_) {}

  // False with `problem` set for content the reader refuses; `xml_failed` when the XML itself
  // could not be read (the reason is in the collected errors).
  bool Read(xmlTextReaderPtr reader, size_t total_bytes, const ReadProgress& progress, bool* xml_failed) {
    size_t done = 0;
    int rc = xmlTextReaderRead(reader);
    while (rc == 1) {
      if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) {
        rc = xmlTextReaderRead(reader);
        continue;
      }
      const int depth = xmlTextReaderDepth(reader);
      const char* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
      const std::string element = name ? name : "";
      bool whole = false;  // the element was handled with its content: skip past it
      if (depth == 0) {
        if (element != "kvtml") {
          *problem_ = path_ + " is not a KVTML vocabulary file (its root element is not <kvtml>).";
          return false;
        }
        std::unique_ptr<xmlChar, XmlFree> title(xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("title")));
        if (title) first_version_title_ = TrimText(reinterpret_cast<const char*>(title.get()));
      } else if (depth == 1 && element == "entries") {
        entries_ = true;
      } else if (depth == 1 && element == "lessons") {
        const xmlNode* node = xmlTextReaderExpand(reader);
        if (!node) break;
        whole = true;
        if (!ReadLessons(node, std::string())) return false;
      } else if (depth == 1 && (element == "information" || element == "identifiers" || element == "e")) {
        const xmlNode* node = xmlTextReaderExpand(reader);
        if (!node) break;
        whole = true;
        if (element == "information" && !seen_information_) {
          seen_information_ = true;
          if (!TextOf(FirstChild(node, "title"), &title_)) return false;
        } else if (element == "identifiers") {
          for (const xmlNode* i = node->children; i; i = i->next) {
            if (!IsElement(i, "identifier")) continue;
            std::string language, locale;
            if (!TextOf(FirstChild(i, "name"), &language) || !TextOf(FirstChild(i, "locale"), &locale)) return false;
            columns_.push_back(Attribute(i, "id"));
            language_names_.push_back(!language.empty() ? language
                                      : !locale.empty() ? locale
                                                        : "language " + columns_.back());
          }
        } else if (element == "e" && !AddFirstVersionEntry(node)) {
          return false;
        }
      } else if (depth == 2 && element == "entry" && entries_) {
        const xmlNode* node = xmlTextReaderExpand(reader);
        if (!node) break;
        whole = true;
        if (!AddEntry(node)) return false;
      }
      if (whole && ++done % 1024 == 0 && progress &&
          !progress(std::min(1.0, static_cast<double>(xmlTextReaderByteConsumed(reader)) /
                                      static_cast<double>(total_bytes ? total_bytes : 1)))) {
        *problem_ = "The import of " + path_ + " was cancelled.";
        return false;
      }
      rc = whole ? xmlTextReaderNext(reader) : xmlTextReaderRead(reader);
    }
    if (rc != 0) {
      *xml_failed = true;
      return false;
    }
    return true;
  }

  // The trees read: one per lesson with entries, then one of the entries in no lesson named
  // `name`; none when the file had no entries.
  std::vector<DeckTree> Take(const std::string& name, DroppedItems* dropped) {
    std::vector<DeckTree> trees;
    const bool first = !entries_ && first_version_.unit_count() + first_version_dropped_.empty_notes +
                                            first_version_dropped_.duplicates + first_version_dropped_.empty_questions > 0;
    if (first) {
      *dropped = first_version_dropped_;
      // Every entry dropped (empty, repeated, no question): no tree, as for a file of none.
      if (first_version_.unit_count() == 0) return trees;
      trees.push_back(first_version_.Take());
      trees.back().tree.name = ToWide(first_version_title_.empty() ? name : first_version_title_);
      return trees;
    }
    // Each entry goes to the first lesson that lists it, in file order within the tree.
    std::vector<uint32_t> tree_of(entry_list_.size(), UINT32_MAX);
    std::vector<std::unique_ptr<TreeBuilder>> builders;
    std::unordered_map<std::string, uint32_t> tree_of_name;
    for (const auto& [lesson, ids] : lessons_) {
      for (uint32_t entry : ids) {
        if (tree_of[entry] != UINT32_MAX) continue;
        auto [named, added] = tree_of_name.emplace(lesson, static_cast<uint32_t>(builders.size()));
        if (added) builders.push_back(std::make_unique<TreeBuilder>(lesson, &dropped_));
        tree_of[entry] = named->second;
      }
    }
    decltype(lessons_)().swap(lessons_);
    std::unique_ptr<TreeBuilder> rest;
    for (size_t i = 0; i < entry_list_.size(); ++i) {
      const StoredEntry& e = entry_list_[i];
      const std::string_view question(entry_texts_.data() + e.at, e.question_size);
      const std::string_view answer(entry_texts_.data() + e.at + e.question_size, e.answer_size);
      if (tree_of[i] != UINT32_MAX) {
        builders[tree_of[i]]->Add(question, answer);
        continue;
      }
      if (!rest) rest = std::make_unique<TreeBuilder>(name, &dropped_);
      rest->Add(question, answer);
    }
    std::string().swap(entry_texts_);
    std::vector<StoredEntry>().swap(entry_list_);
    if (rest) builders.push_back(std::move(rest));
    for (auto& builder : builders)
      if (builder->unit_count() > 0) trees.push_back(builder->Take());
    *dropped = dropped_;
    return trees;
  }

  const std::vector<std::string>& language_names() const { return language_names_; }
  const std::string& title() const { return title_; }

 private:
  // The second version: translations keyed by the ids the file declares in <identifiers>.
  bool AddEntry(const xmlNode* e) {
    std::vector<Translation> translations;
    for (const xmlNode* t = e->children; t; t = t->next) {
      if (!IsElement(t, "translation")) continue;
      for (const xmlNode* part = t->children; part; part = part->next) {
        if (part->type != XML_ELEMENT_NODE) continue;
        const std::string_view kind = reinterpret_cast<const char*>(part->name);
        if (kind == "image") ++dropped_.images;
        else if (kind == "sound") ++dropped_.sounds;
        else if (kind == "multiplechoice") ++dropped_.choices;
        else if (kind == "example") ++dropped_.examples;
        else if (kind == "conjugation") ++dropped_.conjugations;
        else if (kind == "comparison") ++dropped_.comparisons;
      }
      Translation tr;
      tr.id = Attribute(t, "id");
      if (!TextOf(FirstChild(t, "text"), &tr.text) || !TextOf(FirstChild(t, "comment"), &tr.comment)) return false;
      translations.push_back(std::move(tr));
    }
    // Columns in the order the file declares its languages; the first is the question.
    for (const Translation& tr : translations) {
      if (std::find(columns_.begin(), columns_.end(), tr.id) == columns_.end()) {
        columns_.push_back(tr.id);
        language_names_.push_back("language " + tr.id);
      }
    }
    // The chosen languages first, then the others in the file's order.
    std::vector<std::string> order;
    for (size_t chosen : {options_.question_language, options_.answer_language})
      if (chosen < columns_.size()) order.push_back(columns_[chosen]);
    for (const std::string& id : columns_)
      if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    std::string question, answer;
    Compose(translations, order, &question, &answer);
    // Most files number their entries 0, 1, 2, ...: such an id costs a bit, any other a map entry.
    const std::string id = Attribute(e, "id");
    const bool is_index = id == std::to_string(entry_list_.size());
    id_is_index_.push_back(is_index);
    if (!is_index) entry_index_.emplace(id, static_cast<uint32_t>(entry_list_.size()));
    entry_list_.push_back({entry_texts_.size(), static_cast<uint32_t>(question.size()), static_cast<uint32_t>(answer.size())});
    entry_texts_ += question;
    entry_texts_ += answer;
    return true;
  }

  // The entry read with that id, or UINT32_MAX (an id no entry before the lessons has).
  uint32_t EntryOfId(const std::string& id) const {
    if (!id.empty() && id.size() <= 9 && id.find_first_not_of("0123456789") == std::string::npos) {
      const size_t n = std::stoul(id);
      if (n < id_is_index_.size() && id_is_index_[n] && id == std::to_string(n)) return static_cast<uint32_t>(n);
    }
    const auto found = entry_index_.find(id);
    return found == entry_index_.end() ? UINT32_MAX : found->second;
  }

  // <lessons>: each <container> with its <name>, its <entry id="..."/> references and its
  // sub-lessons, in file order. A lesson with no entry in it or below it is counted as dropped.
  // Returns false only when a name uses an entity; `*any` tells whether entries were listed.
  bool ReadLessons(const xmlNode* parent, const std::string& prefix, bool* any = nullptr) {
    for (const xmlNode* c = parent->children; c; c = c->next) {
      if (!IsElement(c, "container")) continue;
      std::string name;
      if (!TextOf(FirstChild(c, "name"), &name)) return false;
      if (name.empty()) name = "Lesson " + std::to_string(lessons_.size() + 1);
      const std::string full = prefix.empty() ? name : prefix + "::" + name;
      std::vector<uint32_t> ids;
      for (const xmlNode* e = c->children; e; e = e->next) {
        if (!IsElement(e, "entry")) continue;
        const uint32_t entry = EntryOfId(Attribute(e, "id"));
        if (entry != UINT32_MAX) ids.push_back(entry);
      }
      bool below = false;
      const bool listed = !ids.empty();
      lessons_.emplace_back(full, std::move(ids));
      if (!ReadLessons(c, full, &below)) return false;
      if (!listed && !below) ++dropped_.empty_decks;
      if (any) *any = *any || listed || below;
    }
    return true;
  }

  // The first version: the original in <o>, translations in <t>, the title in the root's
  // attribute.
  bool AddFirstVersionEntry(const xmlNode* e) {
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
    std::string question, answer;
    Compose(translations, columns, &question, &answer);
    first_version_.Add(question, answer);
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

  // The question (the first column's text) and the answer (the second's, the comments, then the
  // other columns' texts) of one entry.
  static void Compose(const std::vector<Translation>& translations, const std::vector<std::string>& columns,
                      std::string* question_text, std::string* answer_text) {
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
    // An entry without the asking language's text is dropped as one without a question; with
    // nothing but comments it is an empty one.
    if (std::all_of(translations.begin(), translations.end(), [](const Translation& t) { return t.text.empty(); }))
      joined.clear();
    *question_text = question ? question->text : std::string();
    *answer_text = std::move(joined);
  }

  // An entry's texts, kept back to back until the lessons (after the entries) say its tree.
  struct StoredEntry {
    uint64_t at;
    uint32_t question_size, answer_size;
  };

  const std::string& path_;
  std::string* problem_;
  const ImportOptions& options_;
  DroppedItems dropped_, first_version_dropped_;
  TreeBuilder first_version_;
  std::string entry_texts_;
  std::vector<StoredEntry> entry_list_;
  std::unordered_map<std::string, uint32_t> entry_index_;
  std::vector<bool> id_is_index_;
  std::vector<std::pair<std::string, std::vector<uint32_t>>> lessons_;
  std::vector<std::string> language_names_;
  std::string title_, first_version_title_;
  std::vector<std::string> columns_;
  bool entries_ = false;
  bool seen_information_ = false;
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

// One pass over `bytes` read as `encoding` (null: as the file declares).
bool ReadAs(std::string_view bytes, const char* encoding, const std::string& path, DeckImport* out,
            std::string* problem, const ReadProgress& progress, const ImportOptions& options, ParseErrors* errors,
            bool* xml_failed) {
  // No XML_PARSE_NOENT (entities stay references), no DTD loading or validation, no network, and
  // libxml2's default limits (no XML_PARSE_HUGE) against deep nesting and amplification.
  const int parse_options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlTextReader, ReaderFree> reader(
      xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding, parse_options));
  if (!reader) {
    *problem = "Out of memory while reading " + path + ".";
    return false;
  }
  xmlTextReaderSetStructuredErrorHandler(reader.get(), CollectError, errors);
  Reader read(path, problem, options);
  if (!read.Read(reader.get(), bytes.size(), progress, xml_failed)) return false;
  if (!errors->messages.empty()) {
    *xml_failed = true;
    return false;
  }
  reader.reset();  // its buffers go before the trees are made
  DeckImport result;
  result.languages = read.language_names();
  for (size_t chosen : {options.question_language, options.answer_language}) {
    if (chosen >= 2 && chosen >= result.languages.size()) {
      *problem = path + " has " + std::to_string(result.languages.size()) + " languages; there is no language " +
                 std::to_string(chosen + 1);
      return false;
    }
  }
  result.question_language = options.question_language;
  result.answer_language = options.answer_language;
  result.trees = read.Take(read.title().empty() ? NameFromPath(path) : read.title(), &result.dropped);
  *out = std::move(result);
  return true;
}

}  // namespace

bool ReadKvtmlDeckBytes(std::string_view bytes, const std::string& path, DeckImport* out,
                        std::string* problem, const ReadProgress& progress, const ImportOptions& options) {
  if (bytes.size() > kMaxDeckFileBytes) {
    *problem = path + " is larger than " + std::to_string(kMaxDeckFileBytes >> 20) + " MiB; it was not read.";
    return false;
  }
  ParseErrors errors;
  bool xml_failed = false;
  DeckImport read;
  bool ok = ReadAs(bytes, nullptr, path, &read, problem, progress, options, &errors, &xml_failed);
  if (!ok && xml_failed && errors.encoding && !IsUtf8(bytes)) {
    // Older vocabulary files declare UTF-8 but were written in Latin-1.
    ParseErrors again;
    xml_failed = false;
    ok = ReadAs(bytes, "ISO-8859-1", path, &read, problem, progress, options, &again, &xml_failed);
  }
  if (!ok && xml_failed) {
    std::string reason;
    for (const std::string& m : errors.messages) reason += (reason.empty() ? "" : "; ") + m;
    if (reason.empty()) reason = "not well-formed XML";
    *problem = path + " is not a readable XML file (" + reason + ").";
    return false;
  }
  if (!ok) return false;
  if (read.trees.empty()) {
    *problem = path + " holds no vocabulary entries.";
    return false;
  }
  *out = std::move(read);
  return true;
}

bool ReadKvtmlDeck(const std::string& path, DeckImport* out, std::string* problem,
                   const ReadProgress& progress, const ImportOptions& options) {
  RegularFile file;
  std::string bytes;
  if (!file.Open(path, kMaxDeckFileBytes, problem) || !file.ReadAll(&bytes, problem)) return false;
  return ReadKvtmlDeckBytes(bytes, path, out, problem, progress, options);
}

}  // namespace quibrel::decks
