#include "app/WindowLibrary.h"

#include <dlfcn.h>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"

namespace quibrel::app {
namespace {

constexpr uint32_t kLineBind = 294;

// Each entry point takes one pointer-sized argument; its result is not used.
using Entry = void (*)(const void*);

struct Library {
  void* handle = nullptr;
  Entry upload_interface = nullptr;
  Entry cut_window_borders = nullptr;
  Entry open_calendar = nullptr;
  Entry open_interval_time = nullptr;
};

Library& Loaded() {
  static Library library;
  return library;
}

}  // namespace

void WindowLibrary::Bind(const std::string& program_folder) {
  Unbind();
  // A full path, so no search path decides which library is loaded.
  const std::string path = program_folder + kWindowLibrary;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  Library library;
  if (handle) {
    library.handle = handle;
    library.open_calendar = reinterpret_cast<Entry>(dlsym(handle, "_OpenCalendar"));
    library.open_interval_time = reinterpret_cast<Entry>(dlsym(handle, "_OpenIntervalTime"));
    library.cut_window_borders = reinterpret_cast<Entry>(dlsym(handle, "_CutWindowBorders"));
    library.upload_interface = reinterpret_cast<Entry>(dlsym(handle, "_UploadInterface"));
  }
  if (!handle || !library.open_calendar || !library.open_interval_time ||
      !library.cut_window_borders || !library.upload_interface) {
    if (handle) dlclose(handle);
    RaiseMessage(source::kMainWindow, kLineBind, "Library routines can't be initialized");
  }
  Loaded() = library;
}

void WindowLibrary::Unbind() {
  Library& library = Loaded();
  if (library.handle) dlclose(library.handle);
  library = Library{};
}

bool WindowLibrary::Bound() { return Loaded().handle != nullptr; }

void WindowLibrary::UploadInterface(const std::string& matrix_path) {
  if (Entry entry = Loaded().upload_interface) entry(matrix_path.c_str());
}

void WindowLibrary::CutWindowBorders(void* window) {
  if (Entry entry = Loaded().cut_window_borders) entry(window);
}

}  // namespace quibrel::app
