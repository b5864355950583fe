/*
 * Puts the running trainer on the session bus and lets a second start reach it. TrainerBus exports
 * one object with an Activate method and owns kTrainerBusName on the session connection. Each
 * Activate call is answered at once, and `on_activate` then runs from an idle callback. Both the
 * object and each idle callback hold only a weak_ptr to the shared State, so a call that arrives
 * after TrainerBus is gone does nothing. AskRunningTrainer is the other side: it calls Activate
 * synchronously and retries while the name has no owner yet.
 */
#include "gtk/TrainerBus.h"

#include <gio/gio.h>

#include <string>

#include "base/ErrorLog.h"
#include "gtk/GlibHandles.h"
#include "gtk/ModalLoop.h"

namespace quibrel::gtk {
namespace {

// These identify this file's records in the error log; each line tag stands for one kind of
// failure.
constexpr char kSource[] = ".\\Application";
constexpr uint32_t kLineNoAnswer = 40;
constexpr uint32_t kLineName = 41;
constexpr char kPath[] = "/org/quibrel/Trainer";
constexpr char kInterfaceXml[] = R"(<node><interface name="org.quibrel.Trainer">
  <method name="Activate"/>
</interface></node>)";

void Log(uint32_t line, const std::string& message) {
  LogErrorNoThrow(kSource, ErrorLogPath(), line, message);
}

}  // namespace

struct TrainerBus::State {
  std::function<void()> on_activate;
  ObjectPtr<GDBusConnection> bus;
  // Null until the constructor parses the XML; the deleter unrefs the node info when State ends.
  std::unique_ptr<GDBusNodeInfo, void (*)(GDBusNodeInfo*)> info{nullptr, &g_dbus_node_info_unref};
  ExportedObject object;
  OwnedName owner;

  // The idle callback owns its heap weak_ptr and deletes it whether or not State still exists, so
  // a trainer that ended in between leaks nothing and runs nothing.
  static gboolean Run(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<State>*>(data);
    if (std::shared_ptr<State> state = weak->lock()) Guarded(state->on_activate);
    delete weak;
    return G_SOURCE_REMOVE;
  }

  static void Call(GDBusConnection*, const char*, const char*, const char*, const char*,
                   GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    // Answered first: the caller is a process that wants to end, not to wait for a window.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // `data` is the weak_ptr given at registration, which the object's destroy notify frees; the
    // idle gets its own copy so the two lifetimes stay apart.
    auto* self = static_cast<std::weak_ptr<State>*>(data);
    g_idle_add(&Run, new std::weak_ptr<State>(*self));
  }

  // GLib passes a null connection when the bus itself is gone; only a name refused on a live bus
  // is logged.
  static void Lost(GDBusConnection* bus, const char* name, gpointer) {
    // Without a bus, or with the name taken, a second start cannot reach us; nothing else breaks.
    if (bus) Log(kLineName, std::string("Can't own the bus name ") + name);
  }
};

TrainerBus::TrainerBus(std::function<void()> on_activate) : state_(std::make_shared<State>()) {
  state_->on_activate = std::move(on_activate);
  state_->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  GDBusConnection* bus = state_->bus.get();
  // Without a session bus nothing is exported and no name is owned; the trainer runs on
  // unreachable.
  if (!bus) return;
  state_->info.reset(g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr));
  // Static, because the vtable must outlive the registration.
  static const GDBusInterfaceVTable vtable = {&State::Call, nullptr, nullptr, {}};
  state_->object = ExportedObject(
      bus, g_dbus_connection_register_object(
               bus, kPath, state_->info->interfaces[0], &vtable, new std::weak_ptr<State>(state_),
               [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); }, nullptr));
  // With DO_NOT_QUEUE a taken name is refused at once, and Lost fires instead of leaving the
  // trainer in the queue.
  state_->owner = OwnedName(g_bus_own_name_on_connection(bus, kTrainerBusName,
                                                         G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                                         &State::Lost, nullptr, nullptr));
}

// The name goes first, then the object, as the members end in reverse order.
TrainerBus::~TrainerBus() = default;

bool AskRunningTrainer(int patience_ms) {
  ErrorHolder bus_error;
  const ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  if (!bus) {
    Log(kLineNoAnswer, std::string("Second start: no session bus to reach the running trainer: ") +
                           bus_error.message());
    return false;
  }
  GError* error = nullptr;
  // The patience becomes a monotonic deadline in microseconds, for example 3000 ms → now +
  // 3,000,000.
  const gint64 deadline = g_get_monotonic_time() + gint64{patience_ms} * 1000;
  std::string why;
  for (;;) {
    // Once the deadline has passed this turns negative, and the call still gets at least 100 ms.
    const int left_ms = static_cast<int>((deadline - g_get_monotonic_time()) / 1000);
    const VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), kTrainerBusName, kPath, kTrainerBusName, "Activate", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, left_ms > 100 ? left_ms : 100, nullptr, &error));
    if (reply) return true;
    why = error ? error->message : "unknown error";
    // Only a name nobody owns yet is worth waiting for: the first start may not have reached it.
    const bool starting = error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT));
    g_clear_error(&error);
    // A further 100 ms pause is taken only when it ends before the deadline; with 50 ms left the
    // loop stops and logs.
    if (!starting || g_get_monotonic_time() + 100000 > deadline) break;
    g_usleep(100000);
  }
  Log(kLineNoAnswer, "Second start: the running trainer did not answer: " + why);
  return false;
}

}  // namespace quibrel::gtk
