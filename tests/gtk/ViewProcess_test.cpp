#include "gtk/ViewProcess.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>

#include "base/Errors.h"
#include "tests/support/TempFolder.h"

namespace quibrel::gtk {
namespace {

namespace vm = app::view;

// Runs the main loop until `done` or five seconds have passed; false on the timeout.
template <typename Done>
bool RunUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Recorder {
  std::vector<app::FromView> messages;
  std::vector<std::string> ended;
  ViewProcess::Events Events() {
    return {[this](const app::FromView& m) { messages.push_back(m); },
            [this](const std::string& why) { ended.push_back(why); }};
  }
};

constexpr ViewProcess::Timing kQuick{20, 3};
// For a view that must stay: a second of silence before it counts as hung, so a busy machine
// never fails the test.
constexpr ViewProcess::Timing kPatient{50, 20};

TEST(ViewProcess, AViewThatDiesHangsOrBreaksTheStreamEndsOnceWithOneRecord) {
  const struct {
    const char* mode;
    const char* why;
    ViewProcess::Timing timing = kQuick;
  } cases[] = {
      // Where the view's own act is the end, patience: a slow start (a loaded machine, a
      // sanitizer build) must not read as a hang first.
      {"crash", "signal 6", kPatient},
      {"hang", "does not answer"},
      {"close", "connection", kPatient},  // closed, or broke under a ping
      {"huge", "a frame of 4294967295 bytes", kPatient},
      {"spam", "does not answer"},  // busy writing, never reading: its pings go unanswered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    testing::ProgramFolderScope scope;
    Recorder recorder;
    pid_t pid = 0;
    {
      ViewProcess view({QUIBREL_VIEW_DOUBLE, c.mode}, recorder.Events(), c.timing);
      pid = view.pid();
      ASSERT_TRUE(RunUntil([&] { return !recorder.ended.empty(); }));
      EXPECT_FALSE(view.Alive());
      ASSERT_EQ(recorder.ended.size(), 1u);
      EXPECT_NE(recorder.ended[0].find(c.why), std::string::npos) << recorder.ended[0];
      // Sending to a view that has gone is harmless and says nothing more.
      view.Send(vm::Navigate{"file:///x.htm"});
      g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_TRUE(RunUntil([&] { return Gone(pid); })) << "the process is killed and reaped";
    EXPECT_EQ(recorder.ended.size(), 1u);
    const std::string log = scope.Log();
    EXPECT_EQ(Count(log, "View process"), 1u) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
  }
}

TEST(ViewProcess, AMalformedMessageIsLoggedAndTheViewGoesOn) {
  testing::ProgramFolderScope scope;
  Recorder recorder;
  ViewProcess view({QUIBREL_VIEW_DOUBLE, "garbage"}, recorder.Events(), kPatient);
  ASSERT_TRUE(RunUntil([&] { return !recorder.messages.empty(); }));
  EXPECT_EQ(recorder.messages[0], app::FromView(vm::Evaluated{7, true}));
  // Several ping rounds later it is still there and still answers.
  view.Send(vm::Evaluate{9, "true"});
  ASSERT_TRUE(RunUntil([&] { return recorder.messages.size() == 2; }));
  EXPECT_EQ(recorder.messages[1], app::FromView(vm::Evaluated{9, true}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  RunUntil([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_TRUE(view.Alive());
  EXPECT_TRUE(recorder.ended.empty());
  const std::string log = scope.Log();
  EXPECT_EQ(Count(log, "View process sent an unknown message type 7; ignored"), 1u) << log;
  EXPECT_EQ(Count(log, "View process sent a flag that is neither 1 nor 0; ignored"), 1u) << log;
  EXPECT_EQ(Count(log, "that only the trainer sends; ignored"), 1u) << log;
}

TEST(ViewProcess, ClosingTheConnectionLetsTheViewLeaveWithoutARecord) {
  testing::ProgramFolderScope scope;
  Recorder recorder;
  pid_t pid = 0;
  {
    ViewProcess view({QUIBREL_VIEW_DOUBLE, "answer"}, recorder.Events(), kPatient);
    pid = view.pid();
    view.Send(vm::Evaluate{1, "true"});
    ASSERT_TRUE(RunUntil([&] { return !recorder.messages.empty(); }));
  }
  EXPECT_TRUE(RunUntil([&] { return Gone(pid); }));
  EXPECT_TRUE(recorder.ended.empty());
  EXPECT_EQ(scope.Log(), "");
}

TEST(ViewProcess, AProgramThatCannotStartIsRaisedAndLogged) {
  testing::ProgramFolderScope scope;
  Recorder recorder;
  EXPECT_ANY_THROW(ViewProcess({scope.folder() / "no-such-view"}, recorder.Events(), kQuick));
  EXPECT_NE(scope.Log().find("View process can't be started"), std::string::npos);
}

}  // namespace
}  // namespace quibrel::gtk
