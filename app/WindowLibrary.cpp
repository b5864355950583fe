#include "app/WindowLibrary.h"

#include <dlfcn.h>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"

namespace quibrel::app {
namespace {

constexpr uint32_t kLineBind = 294;

}  // namespace

void WindowLibrary::Bind(const std::string& program_folder) {
  Unbind();
  // A full path, so no search path decides which library is loaded.
  const std::string path = program_folder + kWindowLibrary;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  Entry upload_interface = nullptr;
  Entry cut_window_borders = nullptr;
  bool complete = false;
  if (handle) {
    upload_interface = reinterpret_cast<Entry>(dlsym(handle, "_UploadInterface"));
    cut_window_borders = reinterpret_cast<Entry>(dlsym(handle, "_CutWindowBorders"));
    complete = upload_interface && cut_window_borders && dlsym(handle, "_OpenCalendar") &&
               dlsym(handle, "_OpenIntervalTime");
  }
  if (!complete) {
    if (handle) dlclose(handle);
    RaiseMessage(source::kMainWindow, kLineBind, "Library routines can't be initialized");
  }
  handle_ = handle;
  upload_interface_ = upload_interface;
  cut_window_borders_ = cut_window_borders;
}

void WindowLibrary::Unbind() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  upload_interface_ = nullptr;
  cut_window_borders_ = nullptr;
}

void WindowLibrary::UploadInterface(const std::string& matrix_path) {
  if (upload_interface_) upload_interface_(matrix_path.c_str());
}

void WindowLibrary::CutWindowBorders(void* window) {
  if (cut_window_borders_) cut_window_borders_(window);
}

}  // namespace quibrel::app
