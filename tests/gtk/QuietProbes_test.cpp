/*
 * Tests both quiet probes. The full-screen probe is driven through a FakeWindows whose windows the
 * test sets, and through the listener the probe hands to Listen. The login-session probe talks to
 * a FakeLogin on a private bus that stands in for the system bus. Each probe reports to a Told.
 * Pump drives the main context so that D-Bus replies and signals reach the probe. Told must
 * outlive its probe, because the callbacks capture it.
 */
#include "gtk/QuietProbes.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "tests/support/TempFolder.h"

namespace quibrel::gtk {
namespace {

using testing::ProgramFolderScope;

// Runs the main context until `done` holds, for at most five seconds.
bool Pump(const std::function<bool()>& done) {
  // Each round drains every pending source before sleeping 2 ms. Once five seconds pass without
  // `done`, it returns false, so a stuck probe fails its EXPECT instead of hanging the test.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What a probe told its watch.
struct Told {
  int changed = 0;
  int settled = 0;
  int errors_claimed = 0;
  // The third callback returns true only on its first call (errors_claimed goes 0 to 1 and gives
  // true, then 1 to 2 and gives false), so at most one caller wins the claim.
  QuietProbe::Events Events() {
    return {[this] { ++changed; }, [this] { ++settled; }, [this] { return ++errors_claimed == 1; }};
  }
};

// A display whose windows the test sets.
struct FakeWindows : WindowStates {
  // Shared lives in the test and outlives the FakeWindows the probe owns, so the test can still
  // change windows, call the stored listener and count the destruction after handing over the
  // unique_ptr.
  struct Shared {
    WindowStates::Listener* listener = nullptr;
    unsigned long active = 0;
    std::map<unsigned long, bool> full;
    int listeners_ended = 0;
  };
  explicit FakeWindows(Shared& s) : shared(s) {}
  // Counts destructions so the test can check that the probe destroyed its window source exactly
  // once.
  ~FakeWindows() override { ++shared.listeners_ended; }
  void Listen(Listener* listener) override { shared.listener = listener; }
  unsigned long Active() override { return shared.active; }
  // operator[] inserts false for a window never set, so any unknown window, including 0, reads as
  // not full screen.
  bool FullScreen(unsigned long window) override { return shared.full[window]; }
  Shared& shared;
};

TEST(QuietProbes, FullScreenFollowsTheActiveWindowOnly) {
  FakeWindows::Shared display;
  display.active = 1;
  display.full[1] = true;
  Told told;
  {
    // At start the probe reads Active and FullScreen itself: window 1 is full screen, so it is
    // quiet and has told one change.
    auto probe = WatchFullScreen(std::make_unique<FakeWindows>(display), told.Events());
    EXPECT_TRUE(probe->Quiet()) << "full screen at start";
    EXPECT_EQ(told.changed, 1);
    struct Step {
      const char* what;
      unsigned long active;  // 0: the active window stays
      unsigned long state_of;  // 0: no state change reported
      bool full;
      bool quiet;
      int changed;
    } steps[] = {
        {"another window, not full, becomes active", 2, 0, false, false, 2},
        {"the inactive window's state changes: ignored", 0, 1, false, false, 2},
        {"the active window goes full screen", 0, 2, true, true, 3},
        {"the same state again: no change told", 0, 2, true, true, 3},
        {"no window is active", 9, 0, false, false, 4},
    };
    // In the steps, 9 means "no window active", because 0 already means "the active window stays".
    // Step 2 reports window 1, which is no longer active, so nothing changes. Step 4 repeats a
    // state, and changed stays 3 because only a change of quiet is told.
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      // The window state is set before the notification, so the probe reads the new value when it
      // asks back.
      if (step.state_of) display.full[step.state_of] = step.full;
      if (step.active) {
        // Step 5 traced: 9 becomes 0, Active returns 0 and full[0] is false, so the probe is not
        // quiet and changed goes from 3 to 4.
        display.active = step.active == 9 ? 0 : step.active;
        display.listener->ActiveChanged();
      } else {
        display.listener->StateChanged(step.state_of);
      }
      EXPECT_EQ(probe->Quiet(), step.quiet);
      EXPECT_EQ(told.changed, step.changed);
    }
  }
  // Leaving the block destroyed the probe, and the probe destroyed its FakeWindows exactly once.
  EXPECT_EQ(display.listeners_ended, 1);
  // With no window source the probe is absent and never quiet.
  auto none = WatchFullScreen(nullptr, told.Events());
  EXPECT_FALSE(none->Quiet());
  EXPECT_EQ(none->presence(), QuietProbe::Presence::kAbsent);
}

// GetSession returns this path whatever it is asked; the session object is registered here, and
// Emit sends from it.
constexpr char kSession[] = "/org/freedesktop/login1/session/_31";
// The constructor takes interfaces[0] as Manager and interfaces[1] as Session, so the order of the
// interfaces here matters.
constexpr char kLoginXml[] = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property name="LockedHint" type="b" access="read"/>
    <property name="IdleHint" type="b" access="read"/>
  </interface>
</node>)";

// A login manager on the bus playing the system bus. Its session's properties can be made to
// fail (the session's interface is then not there).
struct FakeLogin {
  FakeLogin(const char* address, bool session_answers) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    info = g_dbus_node_info_new_for_xml(kLoginXml, nullptr);
    static const GDBusInterfaceVTable manager = {&FakeLogin::Call, nullptr, nullptr, {}};
    static const GDBusInterfaceVTable session = {nullptr, &FakeLogin::Get, nullptr, {}};
    // The objects are registered before the name is requested, so a probe that sees the name
    // appear can already reach them.
    objects[0] = g_dbus_connection_register_object(bus, "/org/freedesktop/login1", info->interfaces[0],
                                                   &manager, this, nullptr, nullptr);
    // Without the session object, property reads on kSession fail; that is the failing case in the
    // test.
    if (session_answers)
      objects[1] = g_dbus_connection_register_object(bus, kSession, info->interfaces[1], &session,
                                                     this, nullptr, nullptr);
    g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "RequestName",
                                g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr,
                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  }
  ~FakeLogin() {
    // objects[1] stays 0 when no session was registered, so only nonzero ids are unregistered.
    for (unsigned object : objects)
      if (object) g_dbus_connection_unregister_object(bus, object);
    // Closing this connection gives up the well-known name, so the next block of the test starts
    // with no login manager or with a fresh one.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(info);
  }

  static void Call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSession));
  }
  static GVariant* Get(GDBusConnection*, const char*, const char*, const char*, const char* name,
                       GError**, gpointer data) {
    auto* self = static_cast<FakeLogin*>(data);
    // asked counts property reads, so the test can prove the probe read back a hint that was only
    // named as changed.
    ++self->asked;
    // Any name other than LockedHint reads as the idle value.
    return g_variant_new_boolean(g_str_equal(name, "LockedHint") ? self->locked : self->idle);
  }

  // PropertiesChanged with `hint` given its value, or only named as changed.
  void Emit(const char* hint, bool value, bool named_only) {
    GVariantBuilder changed, invalidated;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
    if (named_only)
      g_variant_builder_add(&invalidated, "s", hint);
    else
      g_variant_builder_add(&changed, "{sv}", hint, g_variant_new_boolean(value));
    // A null destination broadcasts the signal to every listener on the bus.
    g_dbus_connection_emit_signal(bus, nullptr, kSession, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session",
                                                &changed, &invalidated),
                                  nullptr);
  }

  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  unsigned objects[2] = {};
  gboolean locked = FALSE;
  gboolean idle = FALSE;
  int asked = 0;
};

// A private bus plays the system bus.
TEST(QuietProbes, LoginSessionLockedOrIdleMissingOrFailing) {
  GTestDBus* test_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(test_bus);
  const char* address = g_test_dbus_get_bus_address(test_bus);
  // Set before any probe is built, so the probes' system bus is the private bus; it is unset at
  // the end.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
  ProgramFolderScope scope;
  using Presence = QuietProbe::Presence;
  {
    SCOPED_TRACE("no login manager: absent, with why, and no error record");
    Told told;
    auto probe = WatchLoginSession(told.Events());
    // presence stays kAsking until the probe has its first answer.
    EXPECT_TRUE(Pump([&] { return probe->presence() != Presence::kAsking; }));
    EXPECT_EQ(probe->presence(), Presence::kAbsent);
    EXPECT_FALSE(probe->why_absent().empty());
    EXPECT_GE(told.settled, 1);
    // A missing login manager is absence, not an error, so nothing is claimed.
    EXPECT_EQ(told.errors_claimed, 0);
  }
  {
    SCOPED_TRACE("a session whose properties fail: the run's error record is claimed once");
    FakeLogin login(address, false);
    Told told;
    auto probe = WatchLoginSession(told.Events());
    EXPECT_TRUE(Pump([&] { return probe->presence() != Presence::kAsking; }));
    EXPECT_EQ(probe->presence(), Presence::kAbsent);
    EXPECT_EQ(told.errors_claimed, 1);
    EXPECT_FALSE(probe->Quiet());
    EXPECT_NE(scope.Log().find("session properties failed"), std::string::npos) << scope.Log();
  }
  {
    SCOPED_TRACE("locked at start, then unlocked, idle, and a hint only named as changed");
    FakeLogin login(address, true);
    // Locked is set before the probe starts, so its first read already gives quiet.
    login.locked = TRUE;
    Told told;
    auto probe = WatchLoginSession(told.Events());
    EXPECT_TRUE(Pump([&] { return probe->presence() == Presence::kAnswers; }));
    EXPECT_TRUE(probe->Quiet());
    login.locked = FALSE;
    login.Emit("LockedHint", false, false);
    EXPECT_TRUE(Pump([&] { return !probe->Quiet(); }));
    // login.idle stays FALSE here: the probe goes quiet from the value carried in the signal, not
    // from a read-back.
    login.Emit("IdleHint", true, false);
    EXPECT_TRUE(Pump([&] { return probe->Quiet(); }));
    // Idle is cleared before the named-only signal, so the read-back the signal forces gives not
    // quiet, and `asked` grows.
    login.idle = FALSE;
    const int asked = login.asked;
    login.Emit("IdleHint", false, true);
    EXPECT_TRUE(Pump([&] { return !probe->Quiet(); }));
    EXPECT_GT(login.asked, asked);
    EXPECT_EQ(told.errors_claimed, 0);
  }
  {
    SCOPED_TRACE("ended while asking: the late reply is dropped unread");
    FakeLogin login(address, true);
    Told told;
    // The probe is destroyed right after creation, while its first calls are still in flight.
    WatchLoginSession(told.Events()).reset();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    Pump([&] { return std::chrono::steady_clock::now() > end; });  // the late replies come meanwhile
    // The replies that arrived during the 300 ms must not reach any of Told's callbacks.
    EXPECT_EQ(told.changed + told.settled + told.errors_claimed, 0);
  }
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  g_test_dbus_down(test_bus);
  g_object_unref(test_bus);
}

}  // namespace
}  // namespace quibrel::gtk
