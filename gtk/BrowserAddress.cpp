// The browser window's address rules, kept apart from the web engine so they are linked (and
// tested) without it.

#include <gdk/gdk.h>
#include <glib.h>

#include <cctype>
#include <cstdio>

#include "base/PercentEncoding.h"
#include "gtk/BrowserWindow.h"

namespace quibrel::gtk {
namespace {

std::string JsString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '/' || c == ':' || c == '.' || c == '_' || c == '-' || c == '%') {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  return out + "\"";
}

}  // namespace

std::optional<std::string> BrowserWindow::HostAddress(const std::string& uri,
                                                      std::optional<std::string>* query) {
  if (query) query->reset();
  if (uri.rfind("file:", 0) != 0) return std::nullopt;
  std::string rest = uri.substr(5);
  if (rest.rfind("//", 0) == 0) {
    // Only this machine's files: "file:///path" or "file://localhost/path".
    const size_t slash = rest.find('/', 2);
    const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  if (const size_t hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  if (const size_t mark = rest.find('?'); mark != std::string::npos) {
    if (query) *query = rest.substr(mark + 1);
    rest.resize(mark);
  }
  std::string path = PercentDecode(rest);
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string BrowserWindow::ToUri(const std::string& address) {
  if (address.find("://") != std::string::npos || address.rfind("about:", 0) == 0) return address;
  gchar* uri = g_filename_to_uri(address.c_str(), nullptr, nullptr);
  if (!uri) return "about:blank";
  std::string result = uri;
  g_free(uri);
  return result;
}

std::string BrowserWindow::FrameScript(const std::string& uri, const std::string& frame) {
  // Looks for the frame element by name through every document it can reach, nested framesets
  // included; a frame that cannot be reached that way is left to window.open's own search.
  return "(function(u,n){"
         "function find(d){"
         "var l=d.querySelectorAll('frame,iframe');"
         "for(var i=0;i<l.length;i++){var f=l[i];"
         "if(f.name===n){try{f.contentWindow.location.replace(u);}catch(e){f.src=u;}return true;}"
         "var c=null;try{c=f.contentDocument;}catch(e){}"
         "if(c&&find(c))return true;}"
         "return false;}"
         "if(!find(document))window.open(u,n);"
         "})(" + JsString(uri) + "," + JsString(frame) + ");";
}

const char* BrowserWindow::QuestionKey(unsigned keyval, unsigned modifiers) {
  if (modifiers & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) return nullptr;
  switch (keyval) {
    case GDK_KEY_1: case GDK_KEY_KP_1: return "1";
    case GDK_KEY_2: case GDK_KEY_KP_2: return "2";
    case GDK_KEY_space: case GDK_KEY_KP_Space: return " ";
    // Undo of an answer given without confirmation; the page ignores it otherwise.
    case GDK_KEY_u: case GDK_KEY_U: return "u";
    default: return nullptr;
  }
}

std::string BrowserWindow::KeyScript(const std::vector<std::string>& keys) {
  std::string list;
  for (const std::string& key : keys) {
    if (!list.empty()) list += ',';
    list += '\'';
    for (char c : key)
      if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ') list += c;
    list += '\'';
  }
  return "(function (keys) {"
         " var page = window.frames['PAGE'];"
         " if (!window.quibrelPageReady || !page) return false;"
         " keys.forEach(function (k) { page.postMessage({quibrelKey: k}, '*'); });"
         " return true; })([" + list + "])";
}

}  // namespace quibrel::gtk
