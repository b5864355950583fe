/*
 * Tests the static helpers of the browser window. HostAddress maps local file URIs to backslash
 * addresses with a separate query, and ToUri turns paths into URIs. FrameScript and KeyScript
 * build scripts from their arguments with escaping, and QuestionKey maps key presses to keys.
 * NavigationAllowed routes each URI to the page session, to the desktop launcher, or to neither.
 * The default file extension and the tray tip bound are tested here too.
 */
#include "gtk/BrowserWindow.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "gtk/GtkDesktop.h"
#include "gtk/OrvelTray.h"

namespace quibrel::gtk {
namespace {

// HostAddress accepts a file URI with no host or "localhost". It decodes percent escapes, so %20
// becomes a space and %5C a backslash, and it keeps a malformed escape as it stands. It drops the
// fragment and returns the query separately.
TEST(BrowserWindow, AddressesInTheHostsForm) {
  struct Case {
    const char* uri;
    std::optional<std::string> address;
    std::optional<std::string> query;
  };
  // A trailing "?" yields an empty query, which differs from no query (nullopt).
  const Case cases[] = {
      {"file:///opt/q/temp/action_quit", "\\opt\\q\\temp\\action_quit", std::nullopt},
      {"file:///opt/q/temp/super_id7&8", "\\opt\\q\\temp\\super_id7&8", std::nullopt},
      {"file:///opt/q/temp/save_tree?name=A+B%26C&default=3", "\\opt\\q\\temp\\save_tree",
       "name=A+B%26C&default=3"},
      {"file:///opt/my%20q/temp/run.htm#top", "\\opt\\my q\\temp\\run.htm", std::nullopt},
      {"file://localhost/opt/q/x%5Caction_back", "\\opt\\q\\x\\action_back", std::nullopt},
      {"file:///opt/q/temp/save_unit?", "\\opt\\q\\temp\\save_unit", ""},
      {"file:///bad%zz%4", "\\bad%zz%4", std::nullopt},
      // Not this machine's files.
      {"file://server/share/action_quit", std::nullopt, std::nullopt},
      {"https://example.org/action_quit", std::nullopt, std::nullopt},
      {"about:blank", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // The query starts as "stale", so each case proves HostAddress overwrites it, and clears it
    // when there is no query or the address is refused.
    std::optional<std::string> query = "stale";
    EXPECT_EQ(BrowserWindow::HostAddress(c.uri, &query), c.address);
    EXPECT_EQ(query, c.query);
  }
}

// A space becomes %20 and "#" becomes %23; an address that already has a scheme passes through
// unchanged; a relative path becomes about:blank.
TEST(BrowserWindow, PathsBecomeFileAddresses) {
  EXPECT_EQ(BrowserWindow::ToUri("/opt/q/temp/run.htm"), "file:///opt/q/temp/run.htm");
  EXPECT_EQ(BrowserWindow::ToUri("/opt/my q/#1"), "file:///opt/my%20q/%231");
  EXPECT_EQ(BrowserWindow::ToUri("https://example.org/"), "https://example.org/");
  EXPECT_EQ(BrowserWindow::ToUri("relative/run.htm"), "about:blank");
}

// Both arguments appear in double quotes. In the second, the single and double quotes become \x27
// and \x22, while the %27 already in the URI stays as written.
TEST(BrowserWindow, FrameScriptQuotesItsArguments) {
  const std::string script = BrowserWindow::FrameScript("file:///a/b%27c.htm", "PRE'VIEW\"");
  EXPECT_NE(script.find("\"file:///a/b%27c.htm\""), std::string::npos);
  EXPECT_NE(script.find("\"PRE\\x27VIEW\\x22\""), std::string::npos);
}

// Only 1, 2, space and u are question keys. Shift and the keypad with GDK_MOD2_MASK still count,
// and Shift+U gives "u". Control or GDK_MOD1_MASK, any other key, Return and Escape give null.
TEST(BrowserWindow, QuestionKeysAreTheAnswerKeysWithoutModifiers) {
  struct Case {
    unsigned keyval;
    unsigned modifiers;
    const char* key;
  };
  const Case cases[] = {
      {GDK_KEY_1, 0, "1"},           {GDK_KEY_KP_1, GDK_MOD2_MASK, "1"},
      {GDK_KEY_2, GDK_SHIFT_MASK, "2"}, {GDK_KEY_space, 0, " "},
      {GDK_KEY_1, GDK_CONTROL_MASK, nullptr}, {GDK_KEY_2, GDK_MOD1_MASK, nullptr},
      {GDK_KEY_3, 0, nullptr},       {GDK_KEY_Return, 0, nullptr},  // Enter stays the page's
      {GDK_KEY_Escape, 0, nullptr},
      {GDK_KEY_u, 0, "u"},           {GDK_KEY_U, GDK_SHIFT_MASK, "u"},
      {GDK_KEY_u, GDK_CONTROL_MASK, nullptr},
  };
  for (const Case& c : cases) {
    const char* key = BrowserWindow::QuestionKey(c.keyval, c.modifiers);
    EXPECT_EQ(key ? std::string(key) : "null", c.key ? std::string(c.key) : "null") << c.keyval;
  }
}

TEST(BrowserWindow, KeyScriptCarriesOnlyPlainKeysInOrder) {
  // The keys become a single-quoted array in their given order. Characters such as quotes,
  // parentheses and semicolons are removed, so "x');alert('" arrives as "xalert".
  const std::string script = BrowserWindow::KeyScript({" ", "1", "x');alert('"});
  EXPECT_NE(script.find("([' ','1','xalert'])"), std::string::npos) << script;
  EXPECT_NE(script.find("quibrelPageReady"), std::string::npos);
}

// The rules every navigation of either view passes: what reaches the page session, what the
// desktop opens, and what is refused outright.
TEST(BrowserWindow, NavigationsGoToTheSessionTheDesktopOrNowhere) {
  // A fake session records what it was asked. It returns true only for stop.htm, and the cases
  // expect that navigation refused.
  struct Session : app::PageSession {
    void Opened(app::PageWindow&, PageMode) override {}
    bool BeforeNavigate(const std::string& address, const std::optional<std::string>& query) override {
      asked = address + (query ? "?" + *query : "");
      return address == "\\opt\\q\\stop.htm";
    }
    std::string asked;
  };
  // A fake launcher that records the last URI it was asked to open and reports success.
  struct Desktop : app::Launcher {
    bool Spawn(const std::string&, const std::vector<std::string>&) override { return false; }
    bool OpenUri(const std::string& uri) override {
      opened = uri;
      return true;
    }
    std::string opened;
  };
  struct Case {
    const char* uri;
    bool followed;
    bool new_window;
    bool allowed;
    const char* asked;   // what the session was asked, "" when not
    const char* opened;  // what the desktop opened, "" when nothing
  };
  // Local file URIs go to the session, and a new-window request is refused even after the session
  // is asked. A file URI on another host goes nowhere. Followed http, https and mailto links go to
  // the desktop and are refused in the view. javascript, ftp and data URIs are refused outright.
  const Case cases[] = {
      {"about:blank", false, false, true, "", ""},
      {"file:///opt/q/run.htm?next=1", false, false, true, "\\opt\\q\\run.htm?next=1", ""},
      {"file:///opt/q/stop.htm", true, false, false, "\\opt\\q\\stop.htm", ""},
      // The session still hears of it, but the page gets no second window.
      {"file:///opt/q/run.htm", true, true, false, "\\opt\\q\\run.htm", ""},
      {"file://elsewhere/share/run.htm", true, false, false, "", ""},
      {"https://example.org/a?b=c", true, false, false, "", "https://example.org/a?b=c"},
      {"http://example.org/", true, true, false, "", "http://example.org/"},
      {"mailto:me@example.org", true, false, false, "", "mailto:me@example.org"},
      // Not followed by the user: a page that sends itself away opens nothing.
      {"https://example.org/", false, false, false, "", ""},
      {"javascript:alert(1)", true, false, false, "", ""},
      {"ftp://example.org/f", true, false, false, "", ""},
      {"data:text/html,<p>x", true, false, false, "", ""},
  };
  // Fresh fakes for each case, so asked and opened show only what this one navigation caused.
  for (const Case& c : cases) {
    Session session;
    Desktop desktop;
    EXPECT_EQ(BrowserWindow::NavigationAllowed(c.uri, c.followed, c.new_window, &session, desktop), c.allowed)
        << c.uri;
    EXPECT_EQ(session.asked, c.asked) << c.uri;
    EXPECT_EQ(desktop.opened, c.opened) << c.uri;
  }
  // Without a session a local page is shown as it is.
  Desktop desktop;
  // With a null session, a local file URI that was not followed is allowed without anyone being
  // asked.
  EXPECT_TRUE(BrowserWindow::NavigationAllowed("file:///opt/q/run.htm", false, false, nullptr, desktop));
}

TEST(GtkFileDialogs, DefaultExtension) {
  // ".knw" is added only when the last path part has no extension; the dot in the folder "u.d"
  // does not count.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/capitals", "/home/u/capitals.knw"},
      {"/home/u/capitals.knw", "/home/u/capitals.knw"},
      {"/home/u/capitals.old", "/home/u/capitals.old"},
      {"/home/u.d/capitals", "/home/u.d/capitals.knw"},
  };
  for (const auto& [chosen, saved] : cases) EXPECT_EQ(GtkFileDialogs::WithDefaultExtension(chosen), saved);
}

TEST(OrvelTray, TipIsBoundTo63BytesOnACharacterBoundary) {
  EXPECT_EQ(OrvelTray::BoundTip("Quibrel"), "Quibrel");
  // A tip longer than 63 bytes is cut to 63; a tip that short passes unchanged.
  EXPECT_EQ(OrvelTray::BoundTip(std::string(70, 'a')), std::string(63, 'a'));
  // "é" is two bytes; the one that would straddle byte 63 is dropped whole.
  std::string tip = std::string(62, 'a') + "\xC3\xA9" + "b";
  EXPECT_EQ(OrvelTray::BoundTip(tip), std::string(62, 'a'));
}

}  // namespace
}  // namespace quibrel::gtk
