#include "gtk/NotificationArea.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

#include "tests/gtk/FakeWatcher.h"
#include "tests/support/TempFolder.h"

namespace quibrel::gtk {
namespace {

using namespace quibrel::gtk::tray_test;
using quibrel::testing::ProgramFolderScope;

// No display here: no XEmbed tray can exist, so the icon's one way is a watcher.
class NotificationAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    area_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  const char* Address() { return g_test_dbus_get_bus_address(bus_); }

  void Start() {
    NotificationArea::Callbacks calls;
    calls.on_left_click = [] {};
    calls.on_right_click = [](unsigned, unsigned) {};
    calls.menu = [] { return std::vector<app::MenuItem>{}; };
    calls.on_command = [](int) {};
    calls.on_missing = [this] { ++missing; };
    calls.on_arrived = [this] { ++arrived; };
    NotificationArea::Timing timing;
    timing.grace_ms = 150;
    timing.poll_ms = 50;
    timing.late_seconds = 3;
    timing.item = {100, 30, 200, 3};
    area_ = std::make_unique<NotificationArea>(scope_.folder().str(), std::move(calls), timing);
    area_->Create("Quibrel");
  }

  GTestDBus* bus_ = nullptr;
  ProgramFolderScope scope_;
  std::unique_ptr<NotificationArea> area_;
  int missing = 0;
  int arrived = 0;
};

TEST_F(NotificationAreaTest, APanelThatNeverShowsTheIconEndsInTheBoxAfterItsAttempts) {
  FakeWatcher watcher(Address(), Watcher::Silent);
  Start();
  // The grace time passes while the item is still being confirmed: no box yet.
  PumpFor(300);
  EXPECT_EQ(missing, 0);
  ASSERT_TRUE(Pump([&] { return missing == 1; })) << scope_.Log();
  EXPECT_EQ(watcher.registrations.size(), 3u);
  EXPECT_FALSE(area_->Shown());
  PumpFor(300);
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(arrived, 0);
}

TEST_F(NotificationAreaTest, APanelThatStartsLateClosesTheBox) {
  Start();
  ASSERT_TRUE(Pump([&] { return missing == 1; }));
  FakeWatcher watcher(Address(), Watcher::Lists);
  ASSERT_TRUE(Pump([&] { return arrived == 1; })) << scope_.Log();
  EXPECT_TRUE(area_->Shown());
  EXPECT_EQ(watcher.registrations.size(), 1u);
  PumpFor(200);
  EXPECT_FALSE(area_->WatchingForLatePanel());
}

TEST_F(NotificationAreaTest, APanelThatShowsTheIconInTimeNeedsNoBox) {
  FakeWatcher watcher(Address(), Watcher::Lists);
  Start();
  ASSERT_TRUE(Pump([&] { return area_->Shown(); }));
  PumpFor(400);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(arrived, 0);
  // Long before its 3 s are over: an idle trainer with its icon shown has no timer running.
  EXPECT_FALSE(area_->WatchingForLatePanel());
}

}  // namespace
}  // namespace quibrel::gtk
