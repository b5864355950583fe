#include "gtk/ViewConnection.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace quibrel::gtk {
namespace {

namespace vm = app::view;

// What the engine was told, in order, as text.
struct Recorder : ViewConnection::Handler {
  std::vector<std::string> told;
  void Show(const vm::Show& s) override {
    told.push_back("show " + std::to_string(s.socket) + (s.images ? " images" : "") + (s.scripts ? " scripts" : ""));
  }
  void Navigate(const std::string& uri) override { told.push_back("navigate " + uri); }
  void Evaluate(uint32_t answer, const std::string& script) override {
    told.push_back("evaluate " + std::to_string(answer) + " " + script);
  }
  void Decided(uint32_t question, bool use) override {
    told.push_back("decided " + std::to_string(question) + (use ? " use" : " ignore"));
  }
  void Hide() override { told.push_back("hide"); }
  void Closed(int code) override { told.push_back("closed " + std::to_string(code)); }
};

// The trainer's end of a socket pair; the connection under test holds the other.
class ViewConnectionTest : public ::testing::Test {
 protected:
  ViewConnectionTest() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    connection_ = std::make_unique<ViewConnection>(fds_[1], engine_);
  }
  ~ViewConnectionTest() override {
    connection_.reset();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }

  void TellRaw(const app::ViewMessage& message) {
    const std::string frame = *app::EncodeViewMessage(message);
    connection_->Received(frame.data(), frame.size());
  }
  void Tell(const app::ToView& message) { TellRaw(app::ToFrameMessage(message)); }
  // The messages the view has sent so far.
  std::vector<app::FromView> Heard() {
    char chunk[4096];
    for (;;) {
      const ssize_t got = recv(fds_[0], chunk, sizeof chunk, MSG_DONTWAIT);
      if (got <= 0) break;
      reader_.Feed(chunk, static_cast<size_t>(got));
    }
    std::vector<app::FromView> heard;
    app::ViewMessage message;
    std::string why;
    while (reader_.Next(message, why) == app::ViewMessageReader::Result::Message) {
      std::optional<app::FromView> typed = app::ReadFromView(message, why);
      EXPECT_TRUE(typed) << why;
      if (typed) heard.push_back(*typed);
    }
    return heard;
  }

  int fds_[2] = {-1, -1};
  Recorder engine_;
  std::unique_ptr<ViewConnection> connection_;
  app::ViewMessageReader reader_;
};

TEST_F(ViewConnectionTest, QuestionsCarryTheWindowAndTheirDecisionsReachTheEngineOnce) {
  Tell(vm::Show{77, false, true, 5});
  const uint32_t first = connection_->Ask("file:///a.htm", true, false);
  const uint32_t second = connection_->Ask("file:///b.htm", false, true);
  EXPECT_NE(first, second);
  EXPECT_EQ(Heard(), (std::vector<app::FromView>{vm::Decide{first, "file:///a.htm", true, false, 5},
                                                 vm::Decide{second, "file:///b.htm", false, true, 5}}));
  Tell(vm::Decision{second, true});
  Tell(vm::Decision{second, false});  // decided already
  Tell(vm::Decision{999, true});      // never asked
  Tell(vm::Navigate{"file:///c.htm"});
  Tell(vm::Evaluate{3, "go()"});
  Tell(vm::Ping{41});
  connection_->Answered(3, true);
  connection_->PointerIn(1234, true);
  EXPECT_EQ(engine_.told, (std::vector<std::string>{"show 77 scripts", "decided " + std::to_string(second) + " use",
                                                     "navigate file:///c.htm", "evaluate 3 go()"}));
  EXPECT_EQ(Heard(), (std::vector<app::FromView>{vm::Pong{41}, vm::Evaluated{3, true}, vm::PointerIn{1234, true}}));

  // Leaving the window refuses what still waits, before the page goes blank; what the page asks
  // after that names no window, and a late decision is dropped.
  engine_.told.clear();
  Tell(vm::Hide{});
  Tell(vm::Decision{first, true});
  EXPECT_EQ(engine_.told, (std::vector<std::string>{"decided " + std::to_string(first) + " ignore", "hide"}));
  const uint32_t third = connection_->Ask("about:blank", false, false);
  EXPECT_EQ(Heard(), (std::vector<app::FromView>{vm::Decide{third, "about:blank", false, false, 0}}));
  EXPECT_EQ(connection_->window(), 0u);
}

TEST_F(ViewConnectionTest, WhatTheTrainerNeverSendsIsSkippedAndABrokenStreamCloses) {
  const app::ViewMessage skipped[] = {
      {app::ViewMessageType::Show, 1, {"yes", "1", "2"}},     // not a flag
      {app::ViewMessageType::Show, 1, {"1", "1", "-2"}},      // not a window number
      {app::ViewMessageType::Decision, 1, {"maybe"}},
      {app::ViewMessageType::Evaluated, 1, {"1"}},            // the view's own message
  };
  for (const app::ViewMessage& message : skipped) TellRaw(message);
  Tell(vm::Navigate{"file:///still.htm"});
  EXPECT_EQ(engine_.told, (std::vector<std::string>{"navigate file:///still.htm"}));

  const std::string huge("\xff\xff\xff\xff", 4);
  connection_->Received(huge.data(), huge.size());
  Tell(vm::Navigate{"file:///after.htm"});
  EXPECT_EQ(engine_.told, (std::vector<std::string>{"navigate file:///still.htm", "closed 1"}));
}

TEST_F(ViewConnectionTest, TheTrainerClosingTheSocketClosesTheView) {
  connection_->Watch();
  Tell(vm::Ping{1});
  close(fds_[0]);
  fds_[0] = -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (engine_.told.empty() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(engine_.told, (std::vector<std::string>{"closed 0"}));
}

}  // namespace
}  // namespace quibrel::gtk
