#include "gtk/SniTray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/gtk/FakeWatcher.h"
#include "tests/support/TempFolder.h"

namespace quibrel::gtk {
namespace {

using namespace quibrel::gtk::tray_test;
using quibrel::testing::ProgramFolderScope;

constexpr SniTray::Timing kFast{100, 30, 200, 3};

class SniTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  const char* Address() { return g_test_dbus_get_bus_address(bus_); }

  SniTray::Callbacks Calls() {
    SniTray::Callbacks calls;
    calls.on_activate = [this](const std::string& token) { activations.push_back(token); };
    calls.on_context_menu = [](unsigned, unsigned) {};
    calls.menu = [] { return std::vector<app::MenuItem>{}; };
    calls.on_command = [](int) {};
    calls.on_shown = [this] { ++shown; };
    calls.on_unreachable = [this] { ++unreachable; };
    calls.on_hover = [this] { ++hovers; };
    return calls;
  }

  GTestDBus* bus_ = nullptr;
  ProgramFolderScope scope_;
  std::vector<std::string> activations;
  int shown = 0;
  int unreachable = 0;
  int hovers = 0;
};

TEST_F(SniTrayTest, RegistrationIsConfirmedRetriedOrGivenUp) {
  struct Case {
    Watcher watcher;
    bool shown;
    size_t registrations;  // with kFast's three attempts
    const char* record;    // in the log, once; null: none
  };
  const Case cases[] = {
      {Watcher::Lists, true, 1, nullptr},
      {Watcher::Silent, false, 3, "accepted the icon but does not show it"},
      {Watcher::Refuses, false, 3, "refused the icon: no room"},
      {Watcher::Garbage, false, 3, "lists its icons as i"},
      {Watcher::NoHost, false, 3, "accepted the icon but does not show it"},
      {Watcher::Flaps, false, 3, "dropped the icon"},
      {Watcher::DropsNames, true, 2, "dropped the icon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.watcher));
    ProgramFolderScope scope;
    shown = unreachable = 0;
    FakeWatcher watcher(Address(), c.watcher);
    {
      SniTray tray("/nowhere", Calls(), kFast);
      tray.Create("Quibrel");
      ASSERT_TRUE(Pump([&] { return shown > 0 || unreachable > 0; })) << scope.Log();
      // Whatever the watcher does, the item neither spins nor asks again once it gave up.
      PumpFor(400);
      EXPECT_EQ(tray.Shown(), c.shown);
      EXPECT_EQ(shown, c.shown ? 1 : 0);
      EXPECT_EQ(unreachable, c.shown ? 0 : 1);
      EXPECT_EQ(watcher.registrations.size(), c.registrations) << scope.Log();
      if (c.registrations > 1) {
        // By name first, then by object path.
        EXPECT_EQ(watcher.registrations[0], tray.BusName());
        EXPECT_EQ(watcher.registrations[1], "/StatusNotifierItem");
      }
    }
    if (c.record) {
      EXPECT_EQ(Count(scope.Log(), c.record), 1u) << scope.Log();
    }
    if (!c.shown) {
      EXPECT_EQ(Count(scope.Log(), "No notification area shows the icon"), 1u) << scope.Log();
    }
  }
}

TEST_F(SniTrayTest, AWatcherThatVanishesMidCallOrComesBackGetsTheItemAgain) {
  auto vanishing = std::make_unique<FakeWatcher>(Address(), Watcher::Vanishes);
  SniTray tray("/nowhere", Calls(), kFast);
  tray.Create("Quibrel");
  ASSERT_TRUE(Pump([&] { return !vanishing->registrations.empty(); }));
  PumpFor(300);
  EXPECT_FALSE(tray.Shown());
  EXPECT_EQ(unreachable, 0) << "a watcher that left is waited for, not given up on";
  vanishing.reset();

  // The panel's restart: a new watcher, and the item registers with it.
  FakeWatcher watcher(Address(), Watcher::Lists);
  ASSERT_TRUE(Pump([&] { return tray.Shown(); })) << scope_.Log();
  EXPECT_EQ(watcher.registrations.size(), 1u);
  EXPECT_EQ(shown, 1);
}

// What a host reads of the item: every property the protocol lists, of its type, none null.
TEST_F(SniTrayTest, EveryPropertyHasAValueOfItsTypeAndTheTokenReachesTheClick) {
  FakeWatcher watcher(Address(), Watcher::Lists);
  // A folder name that is not UTF-8 must still give a string.
  SniTray tray("/nowhere/\xff", Calls(), kFast);
  tray.Create("Quibrel \xc3");
  ASSERT_TRUE(Pump([&] { return tray.Shown(); }));

  GDBusConnection* host = Connect(Address());
  GVariant* reply = Ask(host, tray.BusName(), "org.freedesktop.DBus.Properties", "GetAll",
                        g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_NE(reply, nullptr);
  GVariant* all = g_variant_get_child_value(reply, 0);
  const char* expected[][2] = {
      {"Category", "s"},         {"Id", "s"},
      {"Title", "s"},            {"Status", "s"},
      {"WindowId", "i"},         {"IconName", "s"},
      {"IconThemePath", "s"},    {"IconPixmap", "a(iiay)"},
      {"OverlayIconName", "s"},  {"OverlayIconPixmap", "a(iiay)"},
      {"AttentionIconName", "s"}, {"AttentionIconPixmap", "a(iiay)"},
      {"AttentionMovieName", "s"}, {"ToolTip", "(sa(iiay)ss)"},
      {"ItemIsMenu", "b"},       {"Menu", "o"},
  };
  for (auto& [name, type] : expected) {
    GVariant* value = g_variant_lookup_value(all, name, nullptr);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_STREQ(g_variant_get_type_string(value), type) << name;
    g_variant_unref(value);
  }
  EXPECT_EQ(g_variant_n_children(all), std::size(expected));
  g_variant_unref(all);
  g_variant_unref(reply);

  // The token a host hands over goes with the next click, and only with it.
  for (auto [method, args] : {std::pair{"ProvideXdgActivationToken", g_variant_new("(s)", "token-1")},
                              std::pair{"Activate", g_variant_new("(ii)", 0, 0)},
                              std::pair{"SecondaryActivate", g_variant_new("(ii)", 0, 0)}}) {
    GVariant* answer = Ask(host, tray.BusName(), "org.kde.StatusNotifierItem", method, args);
    ASSERT_NE(answer, nullptr) << method;
    g_variant_unref(answer);
  }
  ASSERT_TRUE(Pump([&] { return activations.size() == 2; }));
  EXPECT_EQ(activations[0], "token-1");
  EXPECT_EQ(activations[1], "");
  EXPECT_EQ(Count(scope_.Log(), "Malformed"), 0u) << scope_.Log();
  g_object_unref(host);
}

// A host reads the ToolTip alone when it is about to show it: the pointer rests on the icon. Reads
// the item prompted (by registering or announcing a new tip), and reads of everything, are not.
TEST_F(SniTrayTest, AnUnpromptedReadOfTheToolTipIsAHover) {
  FakeWatcher watcher(Address(), Watcher::Lists);
  SniTray::Timing timing = kFast;
  timing.prompted_ms = 300;
  SniTray tray("/nowhere", Calls(), timing);
  tray.Create("Quibrel");
  ASSERT_TRUE(Pump([&] { return tray.Shown(); }));
  GDBusConnection* host = Connect(Address());
  auto read = [&](const char* method, GVariant* args) {
    GVariant* reply = Ask(host, tray.BusName(), "org.freedesktop.DBus.Properties", method, args);
    ASSERT_NE(reply, nullptr) << method;
    g_variant_unref(reply);
    PumpFor(50);
  };
  auto get = [](const char* interface, const char* property) { return g_variant_new("(ss)", interface, property); };

  read("Get", get("org.kde.StatusNotifierItem", "ToolTip"));  // the new item's, as hosts list it
  EXPECT_EQ(hovers, 0);
  PumpFor(400);
  read("GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  read("Get", get("org.kde.StatusNotifierItem", "Title"));
  EXPECT_EQ(hovers, 0);
  read("Get", get("org.kde.StatusNotifierItem", "ToolTip"));
  EXPECT_EQ(hovers, 1);
  tray.ShowTip("Next question in 5 minutes");
  read("Get", get("org.kde.StatusNotifierItem", "ToolTip"));  // the host answering NewToolTip
  EXPECT_EQ(hovers, 1);
  PumpFor(400);
  read("Get", get("org.kde.StatusNotifierItem", "ToolTip"));
  EXPECT_EQ(hovers, 2);
  g_object_unref(host);
}

}  // namespace
}  // namespace quibrel::gtk
