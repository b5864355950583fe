#pragma once
// MainThread: the port through which the teaching worker runs code on the program's main
// thread (the one that runs the main loop and owns every window) and waits until it has returned,
// so the worker goes on with the handler's outcome (a question shown or put off) in hand.
//
// The desktop implements it on its main loop; tests fake it with a thread of their own.

#include <functional>

namespace quibrel {

class MainThread {
 public:
  virtual ~MainThread() = default;

  // Runs `task` on the main thread and returns once it has returned. Called on the main thread
  // itself, runs it at once. An exception the task throws is rethrown here, on the caller's
  // thread. Once the main thread no longer runs tasks (shutting down), returns without running
  // it, and may release a caller whose task is still running further up the main thread's
  // stack; a task therefore holds what it touches by value or shared pointer, never a
  // reference into the caller's stack.
  virtual void Call(const std::function<void()>& task) = 0;
};

}  // namespace quibrel
