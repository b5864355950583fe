/*
 * Checks that QuietWatch drives the quiet flag in TeachingFlags from a screen saver on a private
 * bus, and that a pause in QuietTimes also sets the flag once Refresh is called. The same bus
 * plays the system bus, where no login manager answers. Each block builds a fresh watch over the
 * same times and flags. The log counts between blocks check how many records each kind of start
 * leaves.
 */
#include "gtk/QuietWatch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "app/QuietTimes.h"
#include "teaching/TeachingFlags.h"
#include "tests/support/TempFolder.h"

namespace quibrel::gtk {
namespace {

using testing::ProgramFolderScope;

// GetActive returns one boolean; ActiveChanged carries the new state.
constexpr char kSaverXml[] = R"(<node><interface name="org.freedesktop.ScreenSaver">
  <method name="GetActive"><arg type="b" direction="out"/></method>
  <signal name="ActiveChanged"><arg type="b"/></signal>
</interface></node>)";

// A screen saver on the bus: it reports `active`, or answers GetActive with an error.
struct FakeSaver {
  explicit FakeSaver(const char* address) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    info = g_dbus_node_info_new_for_xml(kSaverXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeSaver::Call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a watch that sees the name appear
    // can call GetActive at once.
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver",
                                               info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "RequestName",
                                g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u), nullptr,
                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  }
  ~FakeSaver() {
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(info);
  }

  static void Call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeSaver*>(data);
    // `fails` affects only the GetActive reply; Emit sends signals either way.
    if (self->fails) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "the screen saver is broken");
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->active));
    }
  }

  void Emit(bool now_active) {
    // A null destination broadcasts the signal to every listener on the bus.
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/ScreenSaver",
                                  "org.freedesktop.ScreenSaver", "ActiveChanged",
                                  g_variant_new("(b)", now_active), nullptr);
  }

  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  unsigned object = 0;
  bool fails = false;
  gboolean active = FALSE;
};

// Runs the main context until `done` holds, for at most five seconds.
bool Pump(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search restarts one past each match, so overlapping matches count: "aa" in "aaa" gives 2.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A private bus plays the session bus, and the system bus too, where no login manager answers.
// No X server: the full-screen watch stays off.
TEST(QuietWatch, ScreenSaverMissingFailingOrSignallingAndTeachingGoesOn) {
  GTestDBus* test_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(test_bus);
  const char* address = g_test_dbus_get_bus_address(test_bus);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address, 1);
  ProgramFolderScope scope;
  // The pause file lives in the temporary program folder, so each run starts unpaused.
  app::QuietTimes times(app::StudySettings{}, scope.folder() / "Quibrel.pause");
  TeachingFlags flags;
  // This is the log text the watch writes when no probe can tell it the screen is locked.
  const char* no_probe = "tells when the screen is locked";
  {
    SCOPED_TRACE("no screen saver, no login manager: one record");
    QuietWatch watch(times, flags, nullptr);
    EXPECT_TRUE(Pump([&] { return Count(scope.Log(), no_probe) > 0; })) << scope.Log();
    EXPECT_FALSE(flags.quiet());
  }
  // Over the test the "Application" count goes 1, 2, 2: the block with no probes and the block
  // with the failing saver each add one record, and the working saver adds none.
  EXPECT_EQ(Count(scope.Log(), "Application"), 1u) << scope.Log();

  FakeSaver saver(address);
  {
    SCOPED_TRACE("a screen saver that fails: one record, and its signals still count");
    // Set before the watch is built, so its first GetActive gets the error.
    saver.fails = true;
    QuietWatch watch(times, flags, nullptr);
    EXPECT_TRUE(Pump([&] { return Count(scope.Log(), "GetActive failed") > 0; })) << scope.Log();
    EXPECT_FALSE(flags.quiet());
    // The GetActive call failed, yet the watch still follows the saver's signals.
    saver.Emit(true);
    EXPECT_TRUE(Pump([&] { return flags.quiet(); }));
    saver.Emit(false);
    EXPECT_TRUE(Pump([&] { return !flags.quiet(); }));
  }
  EXPECT_EQ(Count(scope.Log(), "Application"), 2u) << scope.Log();
  {
    SCOPED_TRACE("a locked screen at start, then unlocked");
    saver.fails = false;
    // Set before the watch is built, so its first GetActive already reports a locked screen.
    saver.active = TRUE;
    QuietWatch watch(times, flags, nullptr);
    EXPECT_TRUE(Pump([&] { return flags.quiet(); }));
    saver.Emit(false);
    EXPECT_TRUE(Pump([&] { return !flags.quiet(); }));
    // A pause on top: its end is the watch's one timer, and the flag follows it.
    times.PauseFor(1, std::time(nullptr));  // a minute
    // The flag follows the pause only after Refresh. After Resume, quiet is false because the
    // saver last reported inactive.
    watch.Refresh();
    EXPECT_TRUE(flags.quiet());
    times.Resume();
    watch.Refresh();
    EXPECT_FALSE(flags.quiet());
  }
  EXPECT_EQ(Count(scope.Log(), "Application"), 2u) << scope.Log();
  // This undoes the setenv at the start, so later tests in the same run do not reach the private
  // bus.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  g_test_dbus_down(test_bus);
  g_object_unref(test_bus);
}

}  // namespace
}  // namespace quibrel::gtk
