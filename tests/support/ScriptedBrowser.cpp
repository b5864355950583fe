/*
 * Drives generated pages without a window: navigations the session asks for are queued in pending_
 * while busy_ shows a session callback is running, and RunPending hands them one at a time to
 * Request. Request asks the session's BeforeNavigate, records the answer in requests_, and passes
 * an uncancelled one to Load. Load reads the file, stores it in documents_ under its frame name,
 * appends the name to order_, and asks for and loads each frame or iframe it names, recursively.
 * Links, Forms, Click and Submit re-tokenize the stored markup on every call, so they see the
 * documents as they stand at that moment.
 */
#include "tests/support/ScriptedBrowser.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/TextConversion.h"

namespace quibrel::testing {

namespace {

// Depth at which Load stops scanning a document for frames; a document loaded at this depth is
// stored, but its own frames are never requested.
constexpr int kMaxFrameDepth = 8;

// One start or end tag found by Tokenize, with byte offsets into the markup it came from.
struct Tag {
  std::string name;  // lower case, "/x" for a closing tag
  std::map<std::string, std::string> attributes;  // raw values
  // Offset of the tag's "<".
  size_t begin = 0;
  size_t end = 0;  // just past ">"
};

// Lower-cases ASCII letters only, so the bytes of UTF-8 sequences pass through untouched.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Builds UTF-16 units and hands them to ToNarrow; above 0xFFFF it makes a surrogate pair, e.g.
// 0x1F600 - 0x10000 = 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
std::string AppendUtf8(uint32_t code) {
  std::u16string wide;
  if (code >= 0x10000) {
    code -= 0x10000;
    wide += static_cast<char16_t>(0xD800 + (code >> 10));
    wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  } else {
    wide += static_cast<char16_t>(code);
  }
  return ToNarrow(wide);
}

// A reference is replaced only when a ';' follows within 10 bytes and the name is one of the six
// listed or a decimal or hex number. Anything else, such as "&copy;" or a bare "&", keeps its "&",
// and scanning resumes right after it.
std::string DecodeEntities(const std::string& text) {
  static const std::map<std::string, std::string> named = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    size_t semi = text.find(';', i);
    // The window counts from the "&": "&nbsp;" has its ';' 5 bytes on, while a ';' more than 10
    // bytes away leaves the "&" as text.
    if (semi != std::string::npos && semi - i <= 10) {
      std::string name = text.substr(i + 1, semi - i - 1);
      if (auto it = named.find(name); it != named.end()) {
        out += it->second;
        i = semi;
        continue;
      }
      // "&#x41;" gives digits "41" in base 16, i.e. 65; "&#;" and "&#x;" have no digits and stay
      // as written.
      if (name.size() > 1 && name[0] == '#') {
        bool hex = name[1] == 'x' || name[1] == 'X';
        std::string digits = name.substr(hex ? 2 : 1);
        if (!digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                                   std::string::npos) {
          out += AppendUtf8(static_cast<uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10)));
          i = semi;
          continue;
        }
      }
    }
    out += '&';
  }
  return out;
}

// Splits markup into tags in document order, skipping text and comments; quoted attribute values
// are read whole, so a ">" inside quotes does not end a tag.
std::vector<Tag> Tokenize(const std::string& html) {
  std::vector<Tag> tags;
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string::npos) {
    // An unterminated comment ends tokenizing, so nothing after it yields tags.
    if (html.compare(i, 4, "<!--") == 0) {
      size_t close = html.find("-->", i + 4);
      if (close == std::string::npos) break;
      i = close + 3;
      continue;
    }
    Tag tag;
    tag.begin = i;
    size_t j = i + 1;
    if (j < html.size() && html[j] == '/') {
      tag.name = "/";
      ++j;
    }
    while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j])))) tag.name += Lower(html[j++]);
    // A "<" not followed by a letter or digit, as in "a < b" or "</ ", is text; the search moves
    // on one byte.
    if (tag.name.empty() || tag.name == "/") {
      ++i;
      continue;
    }
    while (j < html.size() && html[j] != '>') {
      // Spaces and slashes between attributes are skipped, so "<br/>" and "<img src=x />" parse.
      if (IsSpace(html[j]) || html[j] == '/') {
        ++j;
        continue;
      }
      std::string name;
      while (j < html.size() && !IsSpace(html[j]) && html[j] != '=' && html[j] != '>' && html[j] != '/')
        name += Lower(html[j++]);
      std::string value;
      if (j < html.size() && html[j] == '=') {
        ++j;
        // An unclosed quote takes the rest of the markup as the value.
        if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
          char quote = html[j++];
          size_t close = html.find(quote, j);
          if (close == std::string::npos) close = html.size();
          value = html.substr(j, close - j);
          j = std::min(close + 1, html.size());
        } else {
          while (j < html.size() && !IsSpace(html[j]) && html[j] != '>') value += html[j++];
        }
      }
      // The first occurrence of a name wins. A valueless attribute such as "checked" is stored
      // with an empty value, so HasAttribute still sees it.
      if (!name.empty() && !tag.attributes.count(name)) tag.attributes[name] = value;
    }
    // With no ">" before the end, the tag ends at the end of the markup.
    tag.end = std::min(j + 1, html.size());
    tags.push_back(std::move(tag));
    // The next search starts past this tag, so a "<" inside a quoted value is never taken for a
    // tag.
    i = tags.back().end;
  }
  return tags;
}

// An absent attribute gives "", the same as an empty one; HasAttribute tells the two apart.
std::string Attribute(const Tag& tag, const std::string& name) {
  auto it = tag.attributes.find(name);
  return it == tag.attributes.end() ? std::string() : DecodeEntities(it->second);
}

bool HasAttribute(const Tag& tag, const std::string& name) { return tag.attributes.count(name) > 0; }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "a%20b" becomes "a b"; a "%" without two hex digits after it, as in "%2" or "%zz", is copied as
// written.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Collapses "." and ".." and repeated slashes into a "/"-rooted path: "/a/./b//../c" gives "/a/c".
// A ".." at the root is dropped, and an empty path gives "".
std::string Normalize(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != "." && !part.empty()) {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out;
}

// The local path `href` names from a document at `base`, and its query; "" for an outside one.
std::string Resolve(std::string href, const std::string& base, std::optional<std::string>* query) {
  // The fragment goes first, so "x.htm?a#b" yields the query "a"; with no `query` pointer the
  // query is just discarded.
  if (size_t hash = href.find('#'); hash != std::string::npos) href.resize(hash);
  if (size_t q = href.find('?'); q != std::string::npos) {
    if (query) *query = href.substr(q + 1);
    href.resize(q);
  }
  if (href.rfind("file://", 0) == 0) return Normalize(PercentDecode(href.substr(7)));
  size_t colon = href.find(':');
  // A colon before the first slash, or with no slash at all, marks a scheme; in "a/b:c" the colon
  // comes after a slash and stays part of a relative path.
  if (colon != std::string::npos && href.find('/') > colon) return "";  // http:, mailto:, javascript:
  if (!href.empty() && href[0] == '/') return Normalize(PercentDecode(href));
  // Relative to the base's folder: base "/site/a/index.htm" and href "../b.htm" give
  // "/site/a/../b.htm", normalized to "/site/b.htm". A base without "/" contributes nothing.
  return Normalize(base.substr(0, base.rfind('/') + 1) + PercentDecode(href));
}

// Returns "" for a file that cannot be opened. UTF-16LE input is converted through ToNarrow;
// anything else is returned byte for byte.
std::string ReadPage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  bool utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
               static_cast<unsigned char>(bytes[1]) == 0xFE;
  // Without a byte-order mark, a zero second byte is taken as UTF-16LE, which fits markup whose
  // first character is ASCII.
  if (!utf16 && bytes.size() >= 2 && bytes[1] == '\0') utf16 = true;
  if (!utf16) return bytes;
  std::u16string wide;
  // An odd trailing byte is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  if (!wide.empty() && wide[0] == u'\uFEFF') wide.erase(0, 1);
  return ToNarrow(wide);
}

}  // namespace

// Turns every "/" into "\"; the path is otherwise left as it is.
std::string ScriptedBrowser::HostForm(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// Keeps letters, digits and "-_.*", turns a space into "+" and every other byte into "%XX" in
// upper-case hex: {"a b", "x&y"} gives "a+b=x%26y". Pairs are joined by "&".
std::string ScriptedBrowser::EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  static const char kHex[] = "0123456789ABCDEF";
  auto encode = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += encode(name) + "=" + encode(value);
  }
  return body;
}

// busy_ is held during Opened so any Navigate it calls is only queued. If Opened throws, the
// counter is restored and the queue is left unrun.
void ScriptedBrowser::Open(app::PageSession& session, PageMode mode) {
  session_ = &session;
  ++busy_;
  try {
    session.Opened(*this, mode);
  } catch (...) {
    --busy_;
    throw;
  }
  --busy_;
  RunPending();
}

void ScriptedBrowser::Navigate(const std::string& address) {
  pending_.push_back(Pending{address, ""});
  // Runs at once only when no session callback is under way; otherwise the RunPending loop already
  // running, or the one after the callback, picks it up.
  if (busy_ == 0) RunPending();
}

void ScriptedBrowser::NavigateFrame(const std::string& address, const std::string& frame) {
  pending_.push_back(Pending{address, frame});
  if (busy_ == 0) RunPending();
}

// First in, first out. Each Request may queue more navigations, and this same loop runs them; once
// Close is called the loop stops and the rest is discarded.
void ScriptedBrowser::RunPending() {
  while (!pending_.empty() && !closed_) {
    Pending next = pending_.front();
    pending_.erase(pending_.begin());
    // A frame that is not on the page cannot be navigated; no window is opened for it.
    if (!next.frame.empty() && !HasFrame(next.frame)) continue;
    Request(next.path, std::nullopt, next.frame);
  }
  if (closed_) pending_.clear();
}

bool ScriptedBrowser::Request(const std::string& path, const std::optional<std::string>& post,
                              const std::string& frame) {
  // With the window closed or no session, nothing is asked or recorded, and the navigation reports
  // as cancelled.
  if (closed_ || session_ == nullptr) return true;
  const std::string address = HostForm(path);
  bool cancel;
  ++busy_;
  try {
    cancel = session_->BeforeNavigate(address, post);
  } catch (...) {
    --busy_;
    requests_.emplace_back(address, true);
    throw;
  }
  --busy_;
  requests_.emplace_back(address, cancel);
  if (!cancel && !closed_) {
    std::string parent;
    // Reloading an existing frame keeps its parent, so it stays at its place in the frame tree.
    if (auto it = documents_.find(frame); it != documents_.end()) parent = it->second.parent;
    // A frame navigated by name sits at least one level down; the cap only stops endless nesting.
    const int depth = frame.empty() ? 0 : 1;
    Load(path, frame, parent, depth);
  }
  return cancel;
}

// Removes a frame and all its descendants from documents_ and order_; an unknown frame is left
// alone. The child list is copied before the recursive calls.
void ScriptedBrowser::Drop(const std::string& frame) {
  auto it = documents_.find(frame);
  if (it == documents_.end()) return;
  std::vector<std::string> children = it->second.children;
  for (const auto& child : children) Drop(child);
  documents_.erase(frame);
  std::erase(order_, frame);
}

void ScriptedBrowser::Load(const std::string& path, const std::string& frame,
                           const std::string& parent, int depth) {
  // Dropping first keeps the old document's subframes from surviving under the new one.
  Drop(frame);
  Document document{path, ReadPage(path), parent, {}};
  documents_[frame] = document;
  // order_ keeps load order, so a reloaded frame moves to the end.
  order_.push_back(frame);
  if (!frame.empty() || !parent.empty()) {
    // Adds the frame to its parent's children unless it is already listed, as it is when the
    // parent's frame scan listed it before loading it.
    if (auto it = documents_.find(parent); it != documents_.end() && parent != frame) {
      auto& siblings = it->second.children;
      if (std::find(siblings.begin(), siblings.end(), frame) == siblings.end()) siblings.push_back(frame);
    }
  }
  // Past the cap the document stays loaded, but its frames are not requested.
  if (depth >= kMaxFrameDepth) return;
  for (const Tag& tag : Tokenize(document.html)) {
    if (tag.name != "frame" && tag.name != "iframe") continue;
    std::string src = Attribute(tag, "src");
    if (src.empty()) continue;
    std::string name = Attribute(tag, "name");
    // The counter is shared by every document, so "#1", "#2" and so on never repeat within one
    // browser.
    if (name.empty()) name = "#" + std::to_string(++unnamed_);
    std::string child = Resolve(src, path, nullptr);
    // A frame whose source is an outside address is neither asked about nor loaded.
    if (child.empty()) continue;
    // A child with this frame's own name replaces this document through Drop in the nested Load;
    // the scan then stops, because the frame now shows another document.
    if (!documents_.count(frame) || documents_[frame].path != path) return;  // replaced meanwhile
    // The child is listed before the session is asked, so a cancelled child stays among the
    // children without a document.
    documents_[frame].children.push_back(name);
    if (closed_ || session_ == nullptr) return;
    const std::string address = HostForm(child);
    bool cancel;
    ++busy_;
    try {
      cancel = session_->BeforeNavigate(address, std::nullopt);
    } catch (...) {
      --busy_;
      requests_.emplace_back(address, true);
      throw;
    }
    --busy_;
    requests_.emplace_back(address, cancel);
    // The child is loaded one level deeper, with this frame as its parent.
    if (!cancel) Load(child, name, frame, depth + 1);
  }
}

// "_top", "_parent" and "_blank" all map to the whole window; a name that is not loaded falls back
// to the link's own frame.
std::string ScriptedBrowser::TargetFrame(const std::string& target, const std::string& own) const {
  if (target.empty() || target == "_self") return own;
  if (target == "_top" || target == "_parent" || target == "_blank") return "";
  return HasFrame(target) ? target : own;
}

// Links come frame by frame in load order, then in document order. Each link's text is the raw
// markup up to the next "</a>", or "" when none follows.
std::vector<ScriptedBrowser::Link> ScriptedBrowser::Links() const {
  std::vector<Link> links;
  for (const std::string& frame : order_) {
    const Document& document = documents_.at(frame);
    std::vector<Tag> tags = Tokenize(document.html);
    for (size_t i = 0; i < tags.size(); ++i) {
      if (tags[i].name != "a" || !HasAttribute(tags[i], "href")) continue;
      size_t close = document.html.find("</a>", tags[i].end);
      std::string href = Attribute(tags[i], "href");
      links.push_back(Link{href, Resolve(href, document.path, nullptr),
                           document.html.substr(tags[i].end, close == std::string::npos
                                                                 ? 0
                                                                 : close - tags[i].end),
                           frame, Attribute(tags[i], "target")});
    }
  }
  return links;
}

// Collects each form with its submittable fields; inputs before the first form or after a
// "</form>" belong to no form.
std::vector<ScriptedBrowser::Form> ScriptedBrowser::Forms() const {
  std::vector<Form> forms;
  for (const std::string& frame : order_) {
    const Document& document = documents_.at(frame);
    std::vector<Tag> tags = Tokenize(document.html);
    Form* open = nullptr;
    for (const Tag& tag : tags) {
      if (tag.name == "form") {
        forms.push_back(Form{Resolve(Attribute(tag, "action"), document.path, nullptr), frame,
                             Attribute(tag, "target"), {}});
        // The pointer is taken again after each push_back, since growing forms may move its
        // elements.
        open = &forms.back();
      } else if (tag.name == "/form") {
        open = nullptr;
      } else if (open && tag.name == "input" && HasAttribute(tag, "name")) {
        std::string type = Attribute(tag, "type");
        for (char& c : type) c = Lower(c);
        // The type is compared in lower case; a missing type is "" and counts as a text field.
        if (type == "submit" || type == "button" || type == "reset" || type == "image") continue;
        // Only checked radios and checkboxes are sent, with their value ("" when it has none).
        if ((type == "radio" || type == "checkbox") && !HasAttribute(tag, "checked")) continue;
        open->fields.emplace_back(Attribute(tag, "name"), Attribute(tag, "value"));
      } else if (open && tag.name == "textarea" && HasAttribute(tag, "name")) {
        // The content is the raw markup up to "</textarea>", or to the end when there is none.
        size_t close = document.html.find("</textarea>", tag.end);
        std::string text = document.html.substr(
            tag.end, close == std::string::npos ? std::string::npos : close - tag.end);
        // A browser drops one line break right after the opening tag.
        if (text.rfind("\r\n", 0) == 0) text.erase(0, 2);
        else if (!text.empty() && text[0] == '\n') text.erase(0, 1);
        open->fields.emplace_back(Attribute(tag, "name"), DecodeEntities(text));
      }
    }
  }
  return forms;
}

// Matches on the href as written, taking the first match in Links order; an outside link or no
// match throws std::logic_error.
bool ScriptedBrowser::Click(const std::string& href_end) {
  for (const Link& link : Links()) {
    const std::string& href = link.href;
    if (href.size() < href_end.size() ||
        href.compare(href.size() - href_end.size(), href_end.size(), href_end) != 0) {
      continue;
    }
    if (link.path.empty()) throw std::logic_error("outside link: " + href);
    std::optional<std::string> query;
    std::string base = Path(link.frame);
    // Only the query is wanted: resolving the href again against the frame's current path recovers
    // it, and it goes to the session as post data.
    Resolve(href, base, &query);
    bool cancel = Request(link.path, query, TargetFrame(link.target, link.frame));
    RunPending();
    return cancel;
  }
  throw std::logic_error("no link ending in " + href_end);
}

bool ScriptedBrowser::Submit(const std::string& action_end,
                             const std::map<std::string, std::string>& values) {
  for (Form& form : Forms()) {
    const std::string& action = form.action_path;
    if (action.size() < action_end.size() ||
        action.compare(action.size() - action_end.size(), action_end.size(), action_end) != 0) {
      continue;
    }
    // Each value replaces only the first field of that name; an unknown name throws before
    // anything is sent.
    for (const auto& [name, value] : values) {
      bool found = false;
      for (auto& field : form.fields) {
        if (field.first == name) {
          field.second = value;
          found = true;
          break;
        }
      }
      if (!found) throw std::logic_error("form " + action + " has no field " + name);
    }
    // The fields go as encoded post data in document order, whatever the form's method.
    bool cancel = Request(action, EncodeForm(form.fields), TargetFrame(form.target, form.frame));
    RunPending();
    return cancel;
  }
  throw std::logic_error("no form sent to " + action_end);
}

// The path is used as given, not resolved, but it still goes through BeforeNavigate like any other
// navigation.
bool ScriptedBrowser::Go(const std::string& path, const std::string& frame) {
  bool cancel = Request(path, std::nullopt, frame);
  RunPending();
  return cancel;
}

// "" when the frame has no document.
std::string ScriptedBrowser::Html(const std::string& frame) const {
  auto it = documents_.find(frame);
  return it == documents_.end() ? std::string() : it->second.html;
}

std::string ScriptedBrowser::Path(const std::string& frame) const {
  auto it = documents_.find(frame);
  return it == documents_.end() ? std::string() : it->second.path;
}

// Each document is followed by a newline, in order_ order.
std::string ScriptedBrowser::AllHtml() const {
  std::string all;
  for (const std::string& frame : order_) all += documents_.at(frame).html + "\n";
  return all;
}

std::vector<std::string> ScriptedBrowser::FrameNames() const { return order_; }

// Exposes the file-local entity decoder to tests.
std::string EntityDecoded(const std::string& markup) { return DecodeEntities(markup); }

}  // namespace quibrel::testing
