/*
 * Tracks the running nested GLib loops and a process-wide ending flag. QuitAll quits each running
 * loop and sets the flag, and Guarded turns an escaping exception into the pending error before
 * calling QuitAll.
 */
#include "gtk/ModalLoop.h"

#include <glib.h>

#include <algorithm>
#include <vector>

namespace quibrel::gtk {
namespace {

std::vector<GMainLoop*>& Running() {
  static std::vector<GMainLoop*> loops;
  return loops;
}
bool ending = false;
std::exception_ptr pending;

}  // namespace

ModalLoop::ModalLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

ModalLoop::~ModalLoop() { g_main_loop_unref(loop_); }

void ModalLoop::Run() {
  if (ending) return;
  Running().push_back(loop_);
  g_main_loop_run(loop_);
  auto& loops = Running();
  // Removes by value, because a loop need not be the last one in the list.
  loops.erase(std::remove(loops.begin(), loops.end(), loop_), loops.end());
}

void ModalLoop::Quit() { g_main_loop_quit(loop_); }

void ModalLoop::QuitAll() {
  ending = true;
  for (GMainLoop* loop : Running()) g_main_loop_quit(loop);
}

bool ModalLoop::Ending() { return ending; }

void ModalLoop::Resume() { ending = false; }

void Guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    // Only the first error is kept; later ones are dropped.
    if (!pending) pending = std::current_exception();
    ModalLoop::QuitAll();
  }
}

std::exception_ptr TakePendingError() {
  std::exception_ptr error = pending;
  pending = nullptr;
  return error;
}

}  // namespace quibrel::gtk
