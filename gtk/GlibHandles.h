#pragma once
// Owners of GLib handles, so that every reference, timer, bus object and subscription ends with
// the object that made it, on every path, exceptions included. Each is move-only; a moved-from or
// default one owns nothing. Main thread only, like the handles themselves.

#include <gio/gio.h>

#include <utility>

namespace quibrel::gtk {

// One reference to a GObject.
template <typename T>
class ObjectPtr {
 public:
  ObjectPtr() = default;
  // Takes over a reference the caller owns (a full reference, as a *_new function returns).
  explicit ObjectPtr(T* owned) : object_(owned) {}
  ~ObjectPtr() { reset(); }
  ObjectPtr(ObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ObjectPtr& operator=(ObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ObjectPtr(const ObjectPtr&) = delete;
  ObjectPtr& operator=(const ObjectPtr&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset(T* owned = nullptr) {
    if (object_) g_object_unref(object_);
    object_ = owned;
  }

 private:
  T* object_ = nullptr;
};

// One reference to a GVariant: the caller's full reference (as a *_finish or *_get_child_value
// returns) is taken over, a floating one (as g_variant_new returns) is sunk.
class VariantPtr {
 public:
  VariantPtr() = default;
  explicit VariantPtr(GVariant* value) : value_(value ? g_variant_take_ref(value) : nullptr) {}
  ~VariantPtr() { reset(); }
  VariantPtr(VariantPtr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  VariantPtr& operator=(VariantPtr&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  VariantPtr(const VariantPtr&) = delete;
  VariantPtr& operator=(const VariantPtr&) = delete;

  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  void reset() {
    if (value_) g_variant_unref(value_);
    value_ = nullptr;
  }

 private:
  GVariant* value_ = nullptr;
};

// A GError filled by a call, freed at the end of the scope.
class ErrorHolder {
 public:
  ErrorHolder() = default;
  ~ErrorHolder() {
    if (error_) g_error_free(error_);
  }
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;

  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The message without a remote error's name prefix; "unknown error" when there is none.
  const char* message() {
    if (!error_) return "unknown error";
    g_dbus_error_strip_remote_error(error_);
    return error_->message;
  }
  const GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

// A source attached to the default main context. The source may end itself (a one-shot timer
// returning G_SOURCE_REMOVE); the owner still holds a reference, so ending it again is harmless.
class SourceHandle {
 public:
  SourceHandle() = default;
  ~SourceHandle() { reset(); }
  SourceHandle(SourceHandle&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  SourceHandle& operator=(SourceHandle&& other) noexcept {
    if (this != &other) {
      reset();
      source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
  }
  SourceHandle(const SourceHandle&) = delete;
  SourceHandle& operator=(const SourceHandle&) = delete;

  // A timer of `ms` milliseconds calling `callback(data)`.
  static SourceHandle Timeout(unsigned ms, GSourceFunc callback, gpointer data) {
    return Attach(g_timeout_source_new(ms), callback, data);
  }
  // An idle callback: after every pending event, redraw included, has been handled.
  static SourceHandle Idle(GSourceFunc callback, gpointer data) {
    return Attach(g_idle_source_new(), callback, data);
  }
  static SourceHandle TimeoutSeconds(unsigned seconds, GSourceFunc callback, gpointer data) {
    return Attach(g_timeout_source_new_seconds(seconds), callback, data);
  }
  // Any other kind of source (a descriptor's, a child's), made by its *_source_new and taken
  // over here; `callback` is cast to the kind's own signature with G_SOURCE_FUNC.
  static SourceHandle Adopt(GSource* source, GSourceFunc callback, gpointer data) {
    return Attach(source, callback, data);
  }

  // Whether the source is still attached and will fire again.
  bool active() const { return source_ && !g_source_is_destroyed(source_); }
  void reset() {
    if (!source_) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }

 private:
  static SourceHandle Attach(GSource* source, GSourceFunc callback, gpointer data) {
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, nullptr);
    SourceHandle handle;
    handle.source_ = source;
    return handle;
  }

  GSource* source_ = nullptr;
};

// A resource named by an unsigned id on a bus connection (an exported object, a signal
// subscription, a message filter), given back by `Release` when the owner ends.
template <void (*Release)(GDBusConnection*, guint)>
class ConnectionId {
 public:
  ConnectionId() = default;
  ConnectionId(GDBusConnection* connection, guint id)
      : connection_(id ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr), id_(id) {}
  ~ConnectionId() { reset(); }
  ConnectionId(ConnectionId&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)), id_(std::exchange(other.id_, 0u)) {}
  ConnectionId& operator=(ConnectionId&& other) noexcept {
    if (this != &other) {
      reset();
      connection_ = std::exchange(other.connection_, nullptr);
      id_ = std::exchange(other.id_, 0u);
    }
    return *this;
  }
  ConnectionId(const ConnectionId&) = delete;
  ConnectionId& operator=(const ConnectionId&) = delete;

  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_) Release(connection_, id_);
    if (connection_) g_object_unref(connection_);
    connection_ = nullptr;
    id_ = 0;
  }

 private:
  GDBusConnection* connection_ = nullptr;
  guint id_ = 0;
};

namespace handles_detail {
inline void Unregister(GDBusConnection* c, guint id) { g_dbus_connection_unregister_object(c, id); }
inline void Unsubscribe(GDBusConnection* c, guint id) { g_dbus_connection_signal_unsubscribe(c, id); }
inline void RemoveFilter(GDBusConnection* c, guint id) { g_dbus_connection_remove_filter(c, id); }
}  // namespace handles_detail

using ExportedObject = ConnectionId<&handles_detail::Unregister>;
using SignalSubscription = ConnectionId<&handles_detail::Unsubscribe>;
using MessageFilter = ConnectionId<&handles_detail::RemoveFilter>;

// A bus name owned (g_bus_own_name*) or watched (g_bus_watch_name*), given up when the owner ends.
template <void (*Release)(guint)>
class BusNameId {
 public:
  BusNameId() = default;
  explicit BusNameId(guint id) : id_(id) {}
  ~BusNameId() { reset(); }
  BusNameId(BusNameId&& other) noexcept : id_(std::exchange(other.id_, 0u)) {}
  BusNameId& operator=(BusNameId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0u);
    }
    return *this;
  }
  BusNameId(const BusNameId&) = delete;
  BusNameId& operator=(const BusNameId&) = delete;

  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_) Release(id_);
    id_ = 0;
  }

 private:
  guint id_ = 0;
};

using OwnedName = BusNameId<&g_bus_unown_name>;
using NameWatch = BusNameId<&g_bus_unwatch_name>;

// A handler connected to a signal of one object (g_signal_connect*), disconnected when the owner
// ends. The object may go first: the handle then just forgets it.
class SignalHandler {
 public:
  SignalHandler() = default;
  SignalHandler(gpointer instance, gulong id) : instance_(id ? instance : nullptr), id_(id) {
    if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  ~SignalHandler() { reset(); }
  SignalHandler(SignalHandler&& other) noexcept { Take(other); }
  SignalHandler& operator=(SignalHandler&& other) noexcept {
    if (this != &other) {
      reset();
      Take(other);
    }
    return *this;
  }
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

  explicit operator bool() const { return instance_ != nullptr; }
  void reset() {
    if (instance_) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
      g_signal_handler_disconnect(instance_, id_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  // The weak pointer names the member's address, so a move registers the new one.
  void Take(SignalHandler& other) {
    if (other.instance_) g_object_remove_weak_pointer(G_OBJECT(other.instance_), &other.instance_);
    instance_ = std::exchange(other.instance_, nullptr);
    id_ = std::exchange(other.id_, 0ul);
    if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }

  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

// A cancellable for the asynchronous calls of one owner: cancelled when the owner ends, so a
// late reply finds G_IO_ERROR_CANCELLED and must not touch the owner.
class CallScope {
 public:
  CallScope() : cancellable_(g_cancellable_new()) {}
  ~CallScope() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  GCancellable* get() const { return cancellable_; }
  // A reply that came after its owner ended.
  static bool Cancelled(const GError* error) {
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  }

 private:
  GCancellable* cancellable_;
};

}  // namespace quibrel::gtk
