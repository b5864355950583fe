#pragma once
// Nested main loops for the program's modal windows, and the one place that ends them all.
//
// Exceptions must never unwind through GLib's C frames. Every signal handler runs its body
// through Guarded(): an error that escapes is kept as the pending error and every loop is asked
// to end, so the top-level handler sees it once the outermost loop has returned.
//
// Main thread only.

#include <exception>
#include <functional>

typedef struct _GMainLoop GMainLoop;

namespace quibrel::gtk {

class ModalLoop {
 public:
  ModalLoop();
  ~ModalLoop();
  ModalLoop(const ModalLoop&) = delete;
  ModalLoop& operator=(const ModalLoop&) = delete;

  // Runs until Quit() or QuitAll(); returns at once when the program is already ending.
  void Run();
  void Quit();

  // Ends every running loop and makes later Run() calls return at once.
  static void QuitAll();
  static bool Ending();
  // The outermost loop has returned and the program is on its way out: what it still has to
  // show (the crash box) runs its own loop again.
  static void Resume();

 private:
  GMainLoop* loop_;
};

// Runs `body`; an escaping error becomes the pending error and every loop ends.
void Guarded(const std::function<void()>& body);
// The first error kept by Guarded(), or null; taking it clears it.
std::exception_ptr TakePendingError();

}  // namespace quibrel::gtk
