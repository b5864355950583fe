#pragma once
// The window routines of "Halmond.so", a library in the program folder loaded at start-up.
//
// The page builders call UploadInterface with a page's "matrix.neo" and then CutWindowBorders
// with the browser window; what the library does with them is its own business. The other two
// entry points must only be present. One per trainer run, unbound until Bind and again after
// Unbind or its end; main thread only.

#include <string>

#include "app/Ports.h"

namespace quibrel::app {

inline constexpr char kWindowLibrary[] = "Halmond.so";

class WindowLibrary : public WindowRoutines {
 public:
  WindowLibrary() = default;
  ~WindowLibrary() override { Unbind(); }
  WindowLibrary(const WindowLibrary&) = delete;
  WindowLibrary& operator=(const WindowLibrary&) = delete;

  // Loads program_folder + "Halmond.so" and finds its four entry points. When the library or an
  // entry point is missing, logs "Library routines can't be initialized" and throws it.
  void Bind(const std::string& program_folder);
  // Unloads the library; the calls below then do nothing.
  void Unbind() override;
  bool Bound() const { return handle_ != nullptr; }

  void UploadInterface(const std::string& matrix_path) override;
  void CutWindowBorders(void* window) override;

 private:
  // Each entry point takes one pointer-sized argument; its result is not used.
  using Entry = void (*)(const void*);

  void* handle_ = nullptr;
  Entry upload_interface_ = nullptr;
  Entry cut_window_borders_ = nullptr;
};

}  // namespace quibrel::app
