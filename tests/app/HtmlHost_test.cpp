/*
 * Checks how the host decodes form bodies into ordered name and value pairs, and how it turns a
 * navigation address into a registered action, stored form fields, a window drag or a start page.
 * The fixture joins a recording window to the host through the navigate callback. It registers
 * three actions by name and then registers one of those names again. Its Dispatch helper returns
 * the cancel flag the host sets, so each test can check both the handlers that ran and whether the
 * navigation went ahead.
 */
#include "app/HtmlHost.h"

#include <gtest/gtest.h>

#include "app/Ports.h"
#include "base/TextConversion.h"

namespace quibrel::app {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Per these cases, a piece without '=' is dropped and only the first '=' splits. Empty pieces
// between '&' vanish, duplicate names stay in order, and '+' becomes a space.
TEST(HtmlHostForm, BodiesDecodeToFields) {
  const struct {
    std::string body;
    Fields fields;
  } cases[] = {
      {"name=A+B%26C&default=3", {{"name", "A B&C"}, {"default", "3"}}},
      {"", {}},
      {"novalue&x=1", {{"x", "1"}}},
      {"a=1=2&=&b=", {{"a", "1=2"}, {"", ""}, {"b", ""}}},
      {"t=%C3%A9t%c3%a9", {{"t", "\xC3\xA9t\xC3\xA9"}}},          // UTF-8 bytes, either case
      {"p=100%&q=%4&r=%zz%4", {{"p", "100%"}, {"q", "%4"}, {"r", "%zz%4"}}},  // no two hex digits
      {"z=%00end", {{"z", std::string("\0end", 4)}}},
      {"a=1&&a=2&", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(HtmlHost::ParseForm(c.body), c.fields);
  }
}

// Keeps every navigated address and counts drags; the other window calls do nothing.
class RecordingWindow : public PageWindow {
 public:
  void Navigate(const std::string& address) override { navigated.push_back(address); }
  void NavigateFrame(const std::string&, const std::string&) override {}
  void Close() override {}
  void SetSize(unsigned, unsigned) override {}
  void SetTopmost(bool) override {}
  void BeginDrag() override { ++drags; }
  std::vector<std::string> navigated;
  int drags = 0;
};

class HtmlHostTest : public ::testing::Test {
 protected:
  // The host's navigate callback forwards to the window, so host navigations land in
  // window_.navigated.
  HtmlHostTest() : host_(&window_, [this](const std::string& a) { window_.Navigate(a); }) {
    for (const char* name : {"action_quit", "save_tree", "super_id"}) {
      host_.RegisterAction(name, [this, name] { calls_.push_back(name); });
    }
    // A second handler under an existing name; the dispatch cases expect only the first one to
    // run.
    host_.RegisterAction("save_tree", [this] { calls_.push_back("second save_tree"); });
  }
  // The flag starts false, so a true result means the host itself cancelled.
  bool Dispatch(const std::u16string& address, std::optional<std::string> post = std::nullopt) {
    bool cancel = false;
    host_.Dispatch(address, post, cancel);
    return cancel;
  }
  RecordingWindow window_;
  HtmlHost host_;
  std::vector<std::string> calls_;
};

TEST_F(HtmlHostTest, ActionIsTheTextAfterTheLastBackslash) {
  const struct {
    std::u16string address;
    bool cancelled;
    std::vector<std::string> calls;
  } cases[] = {
      {u"C:\\q\\temp\\action_quit", true, {"action_quit"}},
      {u"action_quit", true, {"action_quit"}},  // no backslash: the whole address
      {u"/q/temp/action_quit", false, {}},       // a "/" alone does not separate
      {u"C:\\q\\temp\\action_quit\\", false, {}},
      {u"C:\\q\\Action_Quit", false, {}},        // exact units
      {u"C:\\q\\action_quit ", false, {}},
      {u"\\save_tree", true, {"save_tree"}},     // the first entry of a name
      {u"C:\\q\\temp\\treelist.htm", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToNarrow(c.address));
    calls_.clear();
    EXPECT_EQ(Dispatch(c.address), c.cancelled);
    EXPECT_EQ(calls_, c.calls);
  }
}

TEST_F(HtmlHostTest, FormFieldsLiveUntilReplacedOrAnUnknownAction) {
  EXPECT_TRUE(Dispatch(u"C:\\temp\\save_tree", "name=A+B%26C&default=3"));
  EXPECT_EQ(host_.GetField("name"), "A B&C");
  EXPECT_EQ(host_.GetField("default"), "3");
  // An absent field reads as the empty string.
  EXPECT_EQ(host_.GetField("missing"), "");
  // A known action without a body keeps them.
  EXPECT_TRUE(Dispatch(u"C:\\temp\\super_id"));
  EXPECT_EQ(host_.GetField("name"), "A B&C");
  // An unknown one clears them and is not cancelled.
  EXPECT_FALSE(Dispatch(u"C:\\temp\\preview.htm"));
  EXPECT_EQ(host_.GetField("name"), "");
  EXPECT_TRUE(host_.fields().empty());
}

TEST_F(HtmlHostTest, DragActionDragsAndCancels) {
  // The drag action cancels without running a handler or navigating, even when a body is posted.
  EXPECT_TRUE(Dispatch(u"C:\\temp\\action_index-0", "x=1"));
  EXPECT_EQ(window_.drags, 1);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(window_.navigated.empty());
  // With no window and no navigate callback, the drag action still cancels.
  HtmlHost windowless(nullptr, nullptr);
  bool cancel = false;
  windowless.Dispatch(u"\\action_index-0", std::nullopt, cancel);
  EXPECT_TRUE(cancel);
}

TEST_F(HtmlHostTest, StartPageIsTheFirstAdded) {
  // With no start page added, nothing is navigated.
  host_.NavigateStart();
  EXPECT_TRUE(window_.navigated.empty());
  // AddStartPage returns the number of pages held after the add.
  EXPECT_EQ(host_.AddStartPage("/p/temp/run.htm"), 1u);
  EXPECT_EQ(host_.AddStartPage("/p/temp/other.htm"), 2u);
  host_.NavigateStart();
  EXPECT_EQ(window_.navigated, std::vector<std::string>{"/p/temp/run.htm"});
}

TEST_F(HtmlHostTest, HandlerFailurePassesThroughCancelled) {
  host_.RegisterAction("boom", [] { throw std::runtime_error("boom"); });
  bool cancel = false;
  EXPECT_THROW(host_.Dispatch(u"\\boom", std::nullopt, cancel), std::runtime_error);
  // The cancel flag is already set when the handler throws, so the exception does not leave the
  // navigation open.
  EXPECT_TRUE(cancel);
}

}  // namespace
}  // namespace quibrel::app
