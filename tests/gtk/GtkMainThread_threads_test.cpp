#include "gtk/GtkMainThread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace quibrel::gtk {
namespace {

// Runs the default main context on this (the main) thread until `done`.
void Pump(const std::atomic<bool>& done) {
  while (!done) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(GtkMainThread, WorkRunsOnTheMainThreadAndTheCallerWaits) {
  auto main_thread = std::make_shared<GtkMainThread>();
  const std::thread::id main_id = std::this_thread::get_id();
  std::atomic<bool> done{false};
  std::thread::id ran_on;
  int after = 0;
  std::thread worker([&] {
    main_thread->Call([&] { ran_on = std::this_thread::get_id(); after = 1; });
    after = after == 1 ? 2 : -1;  // the work had finished when Call returned
    done = true;
  });
  Pump(done);
  worker.join();
  EXPECT_EQ(ran_on, main_id);
  EXPECT_EQ(after, 2);
}

TEST(GtkMainThread, ErrorsComeBackToTheCaller) {
  auto main_thread = std::make_shared<GtkMainThread>();
  std::atomic<bool> done{false};
  bool caught = false;
  std::thread worker([&] {
    try {
      main_thread->Call([] { throw std::runtime_error("no"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    done = true;
  });
  Pump(done);
  worker.join();
  EXPECT_TRUE(caught);
}

TEST(GtkMainThread, ACallOnTheMainThreadRunsAtOnce) {
  GtkMainThread main_thread;
  bool ran = false;
  main_thread.Call([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(GtkMainThread, ShutdownReleasesAWaitingCallerWithoutRunningItsWork) {
  auto main_thread = std::make_shared<GtkMainThread>();
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    main_thread->Call([&] { ran = true; });
    returned = true;
  });
  // Nobody runs the main context: the worker waits until the shutdown.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  main_thread->Shutdown();
  worker.join();
  EXPECT_TRUE(returned);
  // The queued work is dropped when the main loop gets to it.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
  // Later calls return at once.
  std::thread late([&] { main_thread->Call([&] { ran = true; }); });
  late.join();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quibrel::gtk
