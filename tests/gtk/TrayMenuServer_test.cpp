#include "gtk/TrayMenuServer.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/Texts.h"
#include "tests/support/TempFolder.h"

namespace quibrel::gtk {
namespace {

using app::command::kConfirmAnswers;
using app::command::kEnglish;
using app::command::kFrench;
using app::command::kKnowledgeManager;
using app::command::kStartAtLogin;
using app::command::kStopEducation;
using testing::ProgramFolderScope;

constexpr char kMenu[] = "com.canonical.dbusmenu";
constexpr int kFiveMinutes = 32781;
constexpr int kOneMinute = 32779;

bool Pump(const std::function<bool()>& done, int seconds = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

app::Texts Labels(const char* language) {
  app::Texts texts;
  for (const std::string& key : app::Texts::NarrowKeys()) texts.SetNarrow(key, language + key);
  return texts;
}

// The properties a host heard of in ItemsPropertiesUpdated, by item id and name, printed; a
// property back at its default value is heard as "removed".
using Heard = std::map<int, std::map<std::string, std::string>>;

void OnUpdated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer data) {
  auto* heard = static_cast<Heard*>(data);
  GVariantIter* items;
  GVariantIter* removed;
  g_variant_get(parameters, "(a(ia{sv})a(ias))", &items, &removed);
  gint32 id;
  GVariantIter* names;
  while (g_variant_iter_next(removed, "(ias)", &id, &names)) {
    const char* name;
    while (g_variant_iter_next(names, "&s", &name)) (*heard)[id][name] = "removed";
    g_variant_iter_free(names);
  }
  g_variant_iter_free(removed);
  GVariantIter* props;
  while (g_variant_iter_next(items, "(ia{sv})", &id, &props)) {
    const char* name;
    GVariant* value;
    while (g_variant_iter_next(props, "{&sv}", &name, &value)) {
      gchar* text = g_variant_print(value, FALSE);
      (*heard)[id][name] = text;
      g_free(text);
      g_variant_unref(value);
    }
    g_variant_iter_free(props);
  }
  g_variant_iter_free(items);
}

std::string Print(const Heard& heard) {
  std::string out;
  for (const auto& [id, props] : heard)
    for (const auto& [name, value] : props) out += std::to_string(id) + " " + name + "=" + value + "\n";
  return out;
}

class TrayMenuServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    own_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    host_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_dbus_connection_signal_subscribe(host_, nullptr, kMenu, "ItemsPropertiesUpdated", "/MenuBar", nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &OnUpdated, &heard, nullptr);
    server_ = std::make_unique<TrayMenuServer>(own_, "/MenuBar", [this](int c) { commands.push_back(c); });
  }
  void TearDown() override {
    server_.reset();
    g_object_unref(host_);
    g_object_unref(own_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Runs calls while the main loop serves them (the server answers from this thread).
  GVariant* Serve(const char* method, GVariant* args) {
    struct Result {
      GVariant* reply = nullptr;
      GError* error = nullptr;
      bool done = false;
    } result;
    g_dbus_connection_call(
        host_, g_dbus_connection_get_unique_name(own_), "/MenuBar", kMenu, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Result*>(data);
          r->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &r->error);
          r->done = true;
        },
        &result);
    EXPECT_TRUE(Pump([&] { return result.done; }));
    if (result.error) {
      last_error = result.error->message;
      g_error_free(result.error);
    }
    return result.reply;
  }

  // The properties of one item as the host reads them, printed.
  std::map<std::string, std::string> Properties(int id) {
    std::map<std::string, std::string> out;
    GVariant* reply = Serve("GetLayout", g_variant_new("(ii@as)", id, 0, g_variant_new_strv(nullptr, 0)));
    if (!reply) return out;
    GVariant* props;
    g_variant_get(reply, "(u(i@a{sv}av))", &revision, nullptr, &props, nullptr);
    GVariantIter iter;
    const char* name;
    GVariant* value;
    g_variant_iter_init(&iter, props);
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
      gchar* text = g_variant_print(value, FALSE);
      out[name] = text;
      g_free(text);
      g_variant_unref(value);
    }
    g_variant_unref(props);
    g_variant_unref(reply);
    return out;
  }

  void ShowMenu(const app::MenuState& state, const app::Texts& texts) {
    server_->Show(app::BuildTrayMenu(state, texts));
    // The server goes on the bus from the main loop.
    ASSERT_TRUE(Pump([&] { return !Properties(0).empty(); }));
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* own_ = nullptr;
  GDBusConnection* host_ = nullptr;
  std::unique_ptr<TrayMenuServer> server_;
  ProgramFolderScope scope_;
  Heard heard;
  std::vector<int> commands;
  std::string last_error;
  guint32 revision = 0;  // of the last layout read
};

TEST_F(TrayMenuServerTest, ChangedLabelsTicksAndGreyingReachTheHostItemByItem) {
  app::MenuState state;
  state.language = "English";
  state.period = 300;
  ShowMenu(state, Labels("en:"));
  // The host reads the whole menu once, as a panel does when it first shows the item; the
  // server tells a host only of items it has seen.
  GVariant* all = Serve("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(all, nullptr) << last_error;
  g_variant_unref(all);
  auto five = Properties(kFiveMinutes);
  EXPECT_EQ(five["toggle-type"], "'radio'");
  EXPECT_EQ(five["toggle-state"], "1");
  EXPECT_EQ(Properties(kConfirmAnswers)["toggle-type"], "'checkmark'");
  EXPECT_EQ(Properties(kStartAtLogin)["toggle-type"], "'checkmark'");
  EXPECT_EQ(Properties(kEnglish)["toggle-type"], "'radio'");
  EXPECT_EQ(Properties(kStopEducation)["enabled"], "false");
  const guint32 first = revision;

  // A language switch, a toggled choice, another period and studying started.
  state.language = "French";
  state.confirm_answers = false;
  state.period = 60;
  state.education_running = true;
  ShowMenu(state, Labels("fr:"));
  ASSERT_TRUE(Pump([&] {
    return heard[kKnowledgeManager].count("label") && heard[kConfirmAnswers].count("toggle-state") &&
           heard[kOneMinute].count("toggle-state") && heard[kFiveMinutes].count("toggle-state") &&
           heard[kStopEducation].count("enabled") && heard[kFrench].count("toggle-state");
  })) << Print(heard);
  EXPECT_EQ(heard[kKnowledgeManager]["label"], "'fr:m1Str'");
  EXPECT_EQ(heard[kConfirmAnswers]["toggle-state"], "0");
  EXPECT_EQ(heard[kOneMinute]["toggle-state"], "1");
  EXPECT_EQ(heard[kFiveMinutes]["toggle-state"], "0");
  // Enabled is the default, which the protocol says by dropping the property.
  EXPECT_EQ(heard[kStopEducation]["enabled"], "removed");
  EXPECT_EQ(heard[kFrench]["toggle-state"], "1");
  // What did not change is not told, and the shape is the one the host holds.
  EXPECT_EQ(heard[kStartAtLogin].count("toggle-state"), 0u);
  EXPECT_EQ(heard[kKnowledgeManager].count("enabled"), 0u);
  EXPECT_EQ(Properties(kKnowledgeManager)["label"], "'fr:m1Str'");
  EXPECT_EQ(revision, first);

  // The group calls panels make before showing a menu are answered.
  const gint32 submenus[] = {0, 2};  // the root and the periods
  GVariant* about = Serve("AboutToShowGroup", g_variant_new("(@ai)", g_variant_new_fixed_array(
                                                                        G_VARIANT_TYPE_INT32, submenus, 2, sizeof(gint32))));
  ASSERT_NE(about, nullptr) << last_error;
  g_variant_unref(about);
  GVariant* one = Serve("AboutToShow", g_variant_new("(i)", 0));
  ASSERT_NE(one, nullptr) << last_error;
  g_variant_unref(one);
  const gint32 ids[] = {kConfirmAnswers, kFrench};
  GVariant* group = Serve("GetGroupProperties",
                          g_variant_new("(@ai@as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, sizeof(gint32)),
                                        g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(group, nullptr) << last_error;
  GVariant* list = g_variant_get_child_value(group, 0);
  EXPECT_EQ(g_variant_n_children(list), 2u);
  g_variant_unref(list);
  g_variant_unref(group);
}

TEST_F(TrayMenuServerTest, EventsOfEnabledItemsReachTheCommands) {
  app::MenuState state;  // not studying: Stop Studying is greyed
  ShowMenu(state, Labels("en:"));
  ASSERT_FALSE(Properties(kKnowledgeManager).empty());

  auto event = [&](int id, const char* what) {
    return Serve("Event", g_variant_new("(isvu)", id, what, g_variant_new_string(""), 0u));
  };
  GVariant* ok = event(kOneMinute, "clicked");
  ASSERT_NE(ok, nullptr) << last_error;
  g_variant_unref(ok);
  ASSERT_TRUE(Pump([&] { return !commands.empty(); }));
  EXPECT_EQ(commands, std::vector<int>{kOneMinute});

  // Hovering, a greyed item and a group of events: only the group's enabled click counts.
  for (auto [id, what] : {std::pair{kKnowledgeManager, "hovered"}, std::pair{kStopEducation, "clicked"}}) {
    GVariant* reply = event(id, what);
    if (reply) g_variant_unref(reply);
  }
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", kStartAtLogin, "clicked", g_variant_new_string(""), 0u);
  g_variant_builder_add(&events, "(isvu)", 4242, "clicked", g_variant_new_string(""), 0u);
  GVariant* group = Serve("EventGroup", g_variant_new("(a(isvu))", &events));
  ASSERT_NE(group, nullptr) << last_error;
  g_variant_unref(group);
  ASSERT_TRUE(Pump([&] { return commands.size() == 2; }));
  Pump([] { return false; }, 0);
  EXPECT_EQ(commands, (std::vector<int>{kOneMinute, kStartAtLogin}));

  // An id the menu does not have is refused, and written down once, however often it comes.
  for (int i = 0; i < 3; ++i) {
    GVariant* reply = event(4242, "clicked");
    EXPECT_EQ(reply, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ASSERT_TRUE(Pump([&] { return scope_.Log().find("unknown menu item 4242") != std::string::npos; }));
  EXPECT_EQ(scope_.Log().find("unknown menu item", scope_.Log().find("4242") + 1), std::string::npos)
      << scope_.Log();
  EXPECT_EQ(commands.size(), 2u);
}

}  // namespace
}  // namespace quibrel::gtk
