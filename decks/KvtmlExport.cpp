#include "decks/KvtmlExport.h"

#include <libxml/xmlwriter.h>

#include <cctype>
#include <memory>
#include <new>

#include "decks/TableExport.h"

namespace quibrel::decks {
namespace {

// Text as XML 1.0 may hold it, with line breaks as "\n".
std::string XmlText(const std::u16string& stored) {
  const std::string plain = PlainFromPage(stored);
  std::string out;
  out.reserve(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(plain[i]);
    if (c == '\r') {
      if (i + 1 < plain.size() && plain[i + 1] == '\n') continue;
      out.push_back('\n');
    } else if (c >= 0x20 || c == '\t' || c == '\n') {
      out.push_back(plain[i]);
    }
  }
  return out;
}

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

class Writer {
 public:
  Writer() : buffer_(xmlBufferCreate(), xmlBufferFree) {
    if (!buffer_) throw std::bad_alloc();
    writer_.reset(xmlNewTextWriterMemory(buffer_.get(), 0));
    if (!writer_) throw std::bad_alloc();
    xmlTextWriterSetIndent(writer_.get(), 1);
    xmlTextWriterSetIndentString(writer_.get(), X(" "));
  }
  xmlTextWriterPtr get() { return writer_.get(); }
  // Every call reports failure the same way; only running out of memory makes one fail here.
  void Check(int result) {
    if (result < 0) throw std::bad_alloc();
  }
  void Element(const char* name, const std::string& text) {
    Check(xmlTextWriterWriteElement(get(), X(name), X(text.c_str())));
  }
  void Start(const char* name) { Check(xmlTextWriterStartElement(get(), X(name))); }
  void Attribute(const char* name, const std::string& value) {
    Check(xmlTextWriterWriteAttribute(get(), X(name), X(value.c_str())));
  }
  void End() { Check(xmlTextWriterEndElement(get())); }
  std::string Finish() {
    Check(xmlTextWriterEndDocument(get()));
    writer_.reset();  // flushes into the buffer
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_.get())),
                       static_cast<size_t>(xmlBufferLength(buffer_.get())));
  }

 private:
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer_;
  std::unique_ptr<xmlTextWriter, decltype(&xmlFreeTextWriter)> writer_{nullptr, xmlFreeTextWriter};
};

}  // namespace

std::string EncodeKvtml(const std::u16string& tree_name, const std::vector<KnowledgeUnit>& units) {
  Writer w;
  const std::string title = XmlText(tree_name);
  w.Check(xmlTextWriterStartDocument(w.get(), nullptr, "UTF-8", nullptr));
  w.Check(xmlTextWriterWriteDTD(w.get(), X("kvtml"), X("kvtml2.dtd"), X("http://edu.kde.org/kvtml/kvtml2.dtd"),
                                nullptr));
  w.Start("kvtml");
  w.Attribute("version", "2.0");
  w.Start("information");
  w.Element("generator", "Quibrel");
  w.Element("title", title);
  w.End();
  w.Start("identifiers");
  for (const char* language : {"Question", "Answer"}) {
    w.Start("identifier");
    w.Attribute("id", language[0] == 'Q' ? "0" : "1");
    w.Element("name", language);
    w.End();
  }
  w.End();
  w.Start("entries");
  for (size_t i = 0; i < units.size(); ++i) {
    w.Start("entry");
    w.Attribute("id", std::to_string(i));
    const std::u16string* texts[] = {&units[i].name, &units[i].description};
    for (int language = 0; language < 2; ++language) {
      w.Start("translation");
      w.Attribute("id", std::to_string(language));
      w.Element("text", XmlText(*texts[language]));
      w.End();
    }
    w.End();
  }
  w.End();
  w.Start("lessons");
  w.Start("container");
  w.Element("name", title);
  w.Element("inpractice", "true");
  for (size_t i = 0; i < units.size(); ++i) {
    w.Start("entry");
    w.Attribute("id", std::to_string(i));
    w.End();
  }
  w.End();
  w.End();
  w.End();
  return w.Finish();
}

bool IsKvtmlPath(const std::string& path) {
  static constexpr char kExtension[] = ".kvtml";
  constexpr size_t n = sizeof(kExtension) - 1;
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != kExtension[i]) return false;
  return true;
}

}  // namespace quibrel::decks
