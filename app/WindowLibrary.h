#pragma once
// The window routines of "Halmond.so", a library in the program folder loaded at start-up.
//
// The page builders call UploadInterface with a page's "matrix.neo" and then CutWindowBorders
// with the browser window; what the library does with them is its own business. The other two
// entry points must only be present. Process-wide; main thread only.

#include <string>

namespace quibrel::app {

inline constexpr char kWindowLibrary[] = "Halmond.so";

class WindowLibrary {
 public:
  // Loads program_folder + "Halmond.so" and finds its four entry points. When the library or an
  // entry point is missing, logs "Library routines can't be initialized" and throws it.
  static void Bind(const std::string& program_folder);
  // Unloads the library; the calls below then do nothing.
  static void Unbind();
  static bool Bound();

  // `matrix_path`: full path of the page's "matrix.neo".
  static void UploadInterface(const std::string& matrix_path);
  // `window`: the browser window's toolkit object, or null when there is none.
  static void CutWindowBorders(void* window);
};

}  // namespace quibrel::app
