#include "gtk/GlibHandles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>

namespace quibrel::gtk {
namespace {

// Counts how many of the watched objects were finalized.
struct Finalized {
  int count = 0;
  void Watch(gpointer object) {
    g_object_weak_ref(G_OBJECT(object), +[](gpointer data, GObject*) { ++static_cast<Finalized*>(data)->count; },
                      this);
  }
};

TEST(GlibHandles, ObjectPtrEndsItsOneReferenceWhateverTheMovesAndResets) {
  Finalized gone;
  {
    ObjectPtr<GCancellable> a(g_cancellable_new());
    gone.Watch(a.get());
    ObjectPtr<GCancellable> b(std::move(a));
    EXPECT_FALSE(a);
    ObjectPtr<GCancellable> c;
    c = std::move(b);
    c = std::move(c);  // a self-move keeps it
    EXPECT_TRUE(c);
    EXPECT_EQ(gone.count, 0);
    GCancellable* other = g_cancellable_new();
    gone.Watch(other);
    c.reset(other);  // the first goes now, the second with the scope
    EXPECT_EQ(gone.count, 1);
  }
  EXPECT_EQ(gone.count, 2);
}

// A variant whose bytes are freed with the variant itself.
GVariant* NewCountedVariant(int* freed) {
  alignas(8) static const char kBytes[4] = {};  // aligned, so GLib keeps these bytes instead of a copy
  return g_variant_new_from_data(G_VARIANT_TYPE_INT32, kBytes, sizeof kBytes, TRUE,
                                 +[](gpointer counter) { ++*static_cast<int*>(counter); }, freed);
}

TEST(GlibHandles, VariantPtrSinksAFloatingVariantAndTakesOverAFullReference) {
  struct Case {
    const char* what;
    bool full_reference;
  } cases[] = {{"floating, as g_variant_new gives", false},
               {"full, as a call's reply or a child value", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int freed = 0;
    GVariant* value = NewCountedVariant(&freed);
    if (c.full_reference) g_variant_ref_sink(value);
    {
      VariantPtr moved;
      {
        VariantPtr held(value);
        moved = std::move(held);
        EXPECT_FALSE(held);
      }
      EXPECT_EQ(freed, 0);
      EXPECT_EQ(g_variant_get_int32(moved.get()), 0);
    }
    EXPECT_EQ(freed, 1);
  }
}

// Runs the default main context for `ms` milliseconds.
void RunFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

gboolean CountTick(gpointer ticks) {
  ++*static_cast<int*>(ticks);
  return G_SOURCE_CONTINUE;
}

gboolean CountOnce(gpointer ticks) {
  ++*static_cast<int*>(ticks);
  return G_SOURCE_REMOVE;
}

TEST(GlibHandles, SourceFiresOnlyWhileItsHandleLives) {
  int ticks = 0;
  {
    SourceHandle timer = SourceHandle::Timeout(1, &CountTick, &ticks);
    SourceHandle moved(std::move(timer));
    EXPECT_FALSE(timer.active());
    timer.reset();  // a moved-from handle owns nothing to end
    RunFor(20);
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(moved.active());
  }
  const int at_end = ticks;
  RunFor(20);
  EXPECT_EQ(ticks, at_end);

  // A one-shot ends itself; ending it again through its handle is harmless.
  int once = 0;
  SourceHandle idle = SourceHandle::Idle(&CountOnce, &once);
  RunFor(5);
  EXPECT_EQ(once, 1);
  EXPECT_FALSE(idle.active());
  idle.reset();
  idle = SourceHandle::Idle(&CountOnce, &once);
  idle = SourceHandle();  // replaced before it ran: it never does
  RunFor(5);
  EXPECT_EQ(once, 1);
}

TEST(GlibHandles, SignalHandlerDisconnectsAndOutlivesItsObject) {
  int calls = 0;
  GCancellable* cancellable = g_cancellable_new();
  auto connect = [&] {
    return SignalHandler(cancellable,
                         g_signal_connect(cancellable, "cancelled",
                                          G_CALLBACK(+[](GCancellable*, gpointer n) { ++*static_cast<int*>(n); }),
                                          &calls));
  };
  auto cancel = [&] {
    g_cancellable_cancel(cancellable);
    g_cancellable_reset(cancellable);
  };
  {
    SignalHandler handler = connect();
    SignalHandler moved(std::move(handler));
    cancel();
    EXPECT_EQ(calls, 1);
  }
  cancel();
  EXPECT_EQ(calls, 1);

  // The object goes first: the handler forgets it instead of touching freed memory.
  SignalHandler late = connect();
  SignalHandler moved_late;
  moved_late = std::move(late);
  g_object_unref(cancellable);
  EXPECT_FALSE(moved_late);
}

// The bus handles over a private bus: each ends its subscription, watch or name with itself.
TEST(GlibHandles, BusHandlesEndWithTheirOwner) {
  GTestDBus* test_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(test_bus);
  {
    ObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(test_bus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    ASSERT_TRUE(bus);
    constexpr char kName[] = "org.quibrel.HandleTest";
    auto has_owner = [&] {
      VariantPtr reply(g_dbus_connection_call_sync(
          bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
      gboolean owned = FALSE;
      if (reply) g_variant_get(reply.get(), "(b)", &owned);
      return owned == TRUE;
    };
    int signals = 0;
    int appeared = 0;
    auto emit = [&] {
      g_dbus_connection_emit_signal(bus.get(), nullptr, "/", "org.quibrel.HandleTest", "Ping",
                                    nullptr, nullptr);
      g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
      RunFor(100);
    };
    {
      SignalSubscription subscription(
          bus.get(), g_dbus_connection_signal_subscribe(
                         bus.get(), nullptr, "org.quibrel.HandleTest", "Ping", "/", nullptr,
                         G_DBUS_SIGNAL_FLAGS_NONE,
                         +[](GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant*, gpointer n) { ++*static_cast<int*>(n); },
                         &signals, nullptr));
      NameWatch watch(g_bus_watch_name_on_connection(
          bus.get(), kName, G_BUS_NAME_WATCHER_FLAGS_NONE,
          +[](GDBusConnection*, const char*, const char*, gpointer n) { ++*static_cast<int*>(n); },
          nullptr, &appeared, nullptr));
      OwnedName name(g_bus_own_name_on_connection(bus.get(), kName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                  nullptr, nullptr, nullptr, nullptr));
      emit();
      EXPECT_EQ(signals, 1);
      EXPECT_EQ(appeared, 1);
      EXPECT_TRUE(has_owner());
      name.reset();  // the name goes first, while the watch still looks
      RunFor(100);
      EXPECT_FALSE(has_owner());
    }
    // Gone with their scope: no signal counted, and a new owner of the name is not seen.
    emit();
    EXPECT_EQ(signals, 1);
    OwnedName again(g_bus_own_name_on_connection(bus.get(), kName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 nullptr, nullptr, nullptr, nullptr));
    RunFor(100);
    EXPECT_TRUE(has_owner());
    EXPECT_EQ(appeared, 1);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  }
  g_test_dbus_down(test_bus);
  g_object_unref(test_bus);
}

}  // namespace
}  // namespace quibrel::gtk
