#pragma once
// ScriptedBrowser: a headless stand-in for the browser window. It plays the PageWindow the page
// session drives and the user who follows the links and forms of the generated pages.
//
// It reads the pages the builds write (UTF-16LE with or without a byte-order mark, or UTF-8),
// loads their frames and iframes (nested, by name), and sends every navigation (the window's own,
// the frames' loads, the user's clicks and form submissions) through the session's
// BeforeNavigate exactly as the desktop adapter does: the address in the host's form (a local
// path with "\" separators), a GET form's query as the post data. A navigation that is not
// cancelled loads its document into its frame. Navigations the program asks for while it
// handles one are queued and run after it returns, as a browser's event loop would.
//
// Links and forms are read from the markup only (no scripts run). Attribute values and
// textarea contents are entity-decoded as a browser does before it sends them.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Ports.h"

namespace quibrel::testing {

// Text as a browser shows it: the named entities the pages use and numeric references decoded.
std::string EntityDecoded(const std::string& markup);

class ScriptedBrowser : public app::PageWindow {
 public:
  struct Link {
    std::string href;    // as written
    std::string path;    // resolved local path, "" for an outside address
    std::string text;    // the link's inner markup
    std::string frame;   // frame of the document that holds it
    std::string target;  // its target attribute
  };
  struct Form {
    std::string action_path;
    std::string frame;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;  // decoded, in document order
  };

  ScriptedBrowser() = default;
  // Runs the window's opening with `session` as the desktop does, then the navigations it asked
  // for.
  void Open(app::PageSession& session, PageMode mode);

  // The user. Each returns true when the program cancelled the navigation (handled it).
  // Follows the first link whose href ends with `href_end` (throws when there is none).
  bool Click(const std::string& href_end);
  // Submits the first form whose action ends with `action_end`, with `values` replacing the
  // fields of those names (each must exist in the form).
  bool Submit(const std::string& action_end, const std::map<std::string, std::string>& values = {});
  // Navigates `frame` ("" for the whole window) to a local path as a script would.
  bool Go(const std::string& path, const std::string& frame = "");

  // What the window shows.
  std::vector<Link> Links() const;
  std::vector<Form> Forms() const;
  bool HasFrame(const std::string& frame) const { return documents_.count(frame) > 0; }
  // The decoded markup of a frame's document ("" for the whole window); "" when none.
  std::string Html(const std::string& frame) const;
  std::string Path(const std::string& frame) const;
  // Every loaded document's markup, top first.
  std::string AllHtml() const;
  std::vector<std::string> FrameNames() const;

  bool closed() const { return closed_; }
  unsigned width() const { return width_; }
  unsigned height() const { return height_; }
  bool topmost() const { return topmost_; }
  int drags() const { return drags_; }
  // Every address the session was asked about, in the host's form, and whether it cancelled it.
  const std::vector<std::pair<std::string, bool>>& requests() const { return requests_; }

  // PageWindow, for the session.
  void Navigate(const std::string& address) override;
  void NavigateFrame(const std::string& address, const std::string& frame) override;
  void Close() override { closed_ = true; }
  void SetSize(unsigned width, unsigned height) override {
    width_ = width;
    height_ = height;
  }
  void SetTopmost(bool topmost) override { topmost_ = topmost; }
  void BeginDrag() override { ++drags_; }

  // "C:/a/b" -> "\a\b" style: the address as the host receives it.
  static std::string HostForm(const std::string& path);
  // application/x-www-form-urlencoded of UTF-8 fields.
  static std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

 private:
  struct Document {
    std::string path;
    std::string html;
    std::string parent;
    std::vector<std::string> children;
  };
  struct Pending {
    std::string path;
    std::string frame;
  };

  bool Request(const std::string& path, const std::optional<std::string>& post,
               const std::string& frame);
  void Load(const std::string& path, const std::string& frame, const std::string& parent, int depth);
  void Drop(const std::string& frame);
  void RunPending();
  std::string TargetFrame(const std::string& target, const std::string& own) const;

  app::PageSession* session_ = nullptr;
  std::map<std::string, Document> documents_;
  std::vector<std::string> order_;
  std::vector<Pending> pending_;
  std::vector<std::pair<std::string, bool>> requests_;
  int busy_ = 0;
  int unnamed_ = 0;
  bool closed_ = false;
  unsigned width_ = 0;
  unsigned height_ = 0;
  bool topmost_ = false;
  int drags_ = 0;
};

}  // namespace quibrel::testing
