/*
 * Drives TopicHistory with scripted command sequences and checks its entries, position, current
 * topic and whether Back and Next are available. It then checks how ClassifyHelpLink sorts an
 * address clicked in the help page: a topic jump, an external link, or one to let through.
 */
#include "help/TopicHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "help/HelpLink.h"

namespace quibrel::help {
namespace {

// A command sequence in a small language: "s4" start on 4, "l7" follow a link to 7, "c" Content
// (a link to 0), "b" Back, "n" Next. After the last command the history must hold `entries` with
// `position`, and the buttons' states must follow.
struct HistoryCase {
  std::vector<std::string> commands;
  std::vector<int32_t> entries;
  size_t position;
  bool back, next;
  int32_t current;
};

void RunCommand(TopicHistory& history, const std::string& command) {
  // The number is the text after the letter, so "c", "b" and "n" get 0. A letter followed by
  // non-digits would make stoi throw.
  const int32_t number = command.size() > 1 ? std::stoi(command.substr(1)) : 0;
  switch (command[0]) {
    case 's': history.Start(number); break;
    case 'l': history.Follow(number); break;
    case 'c': history.Follow(0); break;
    // An ASSERT inside a void helper only returns from the helper. A disabled button therefore
    // records a failure and skips the move, while the caller goes on to its final checks.
    case 'b': ASSERT_TRUE(history.CanGoBack()); history.Back(); break;
    case 'n': ASSERT_TRUE(history.CanGoNext()); history.Next(); break;
  }
}

TEST(TopicHistoryTest, CommandSequences) {
  // Following a link after Back drops the entries past the position, so "s4 l7 b l5" leaves 4,5.
  // Start clears the history. A link to the current topic is still appended, and Follow on an
  // empty history acts as its start.
  const HistoryCase cases[] = {
      {{"s4"}, {4}, 0, false, false, 4},
      {{"s4", "l7", "l9"}, {4, 7, 9}, 2, true, false, 9},
      {{"s4", "l7", "l9", "b", "b"}, {4, 7, 9}, 0, false, true, 4},
      {{"s4", "l7", "l9", "b", "b", "n"}, {4, 7, 9}, 1, true, true, 7},
      {{"s4", "l7", "b", "l5"}, {4, 5}, 1, true, false, 5},
      {{"s4", "l7", "l9", "b", "c"}, {4, 7, 0}, 2, true, false, 0},
      {{"s4", "l7", "l9", "b", "c", "b", "n"}, {4, 7, 0}, 2, true, false, 0},
      {{"s4", "l4"}, {4, 4}, 1, true, false, 4},
      {{"s4", "l7", "s2"}, {2}, 0, false, false, 2},
      {{"l3"}, {3}, 0, false, false, 3},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& command : c.commands) trace += command + " ";
    SCOPED_TRACE(trace);
    TopicHistory history;
    for (const auto& command : c.commands) RunCommand(history, command);
    EXPECT_EQ(history.Entries(), c.entries);
    EXPECT_EQ(history.Position(), c.position);
    EXPECT_EQ(history.CanGoBack(), c.back);
    EXPECT_EQ(history.CanGoNext(), c.next);
    EXPECT_EQ(history.Current(), c.current);
  }
}

// A fresh history has no entries, so neither button may be offered.
TEST(TopicHistoryTest, EmptyHistoryHasNoButtons) {
  TopicHistory history;
  EXPECT_TRUE(history.Empty());
  EXPECT_FALSE(history.CanGoBack());
  EXPECT_FALSE(history.CanGoNext());
}

TEST(HelpLinkTest, ClassifiesAddresses) {
  // The temporary help page itself: an anchor within it must be let through rather than treated as
  // another file.
  const std::string page = "file:///opt/q/help/orveltemphelp.htm";
  const struct {
    std::string address;
    HelpLink::Kind kind;
    int32_t topic;
  } cases[] = {
      {"", HelpLink::kProceed, 0},
      {"file:///opt/q/help/0003", HelpLink::kTopic, 3},
      {"file:///opt/q/help/0012", HelpLink::kTopic, 12},
      {"file:///opt/q/help/x9999", HelpLink::kTopic, 9999},
      {"12", HelpLink::kTopic, 12},
      {"http://example.org/0003", HelpLink::kExternal, 0},
      {"mailto:help@example.org", HelpLink::kExternal, 0},
      {"https://example.org/page", HelpLink::kExternal, 0},
      {"file:///opt/q/help/003", HelpLink::kExternal, 0},
      {"file:///opt/q/help/other.htm", HelpLink::kExternal, 0},
      {page + "#menu", HelpLink::kProceed, 0},
      {"file:///opt/q/help/other.htm#menu", HelpLink::kExternal, 0},
  };
  // A trailing run of four digits names a topic, as 0012 gives 12 and x9999 gives 9999, while
  // three digits (003) do not; a bare "12" is also a topic. http, https and mailto addresses are
  // external even when they end in four digits.
  for (const auto& c : cases) {
    const HelpLink link = ClassifyHelpLink(c.address, page);
    EXPECT_EQ(link.kind, c.kind) << c.address;
    if (c.kind == HelpLink::kTopic) {
      EXPECT_EQ(link.topic, c.topic) << c.address;
    }
  }
}

}  // namespace
}  // namespace quibrel::help
