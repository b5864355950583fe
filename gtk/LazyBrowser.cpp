#include "gtk/LazyBrowser.h"

#include <dlfcn.h>
#include <glib.h>

#include <cstring>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"

namespace quibrel::gtk {
namespace {

// Our own line for the loader's record; the window routines' binding uses 294 beside it.
constexpr uint32_t kLineLoad = 300;

using Create = BrowserWindow* (*)(const BrowserWindow::SessionFactory*,
                                  const BrowserWindow::SettingsFactory*, app::Launcher*,
                                  const std::string*);

// The view in a process of its own wherever it can be embedded and its program is there;
// QUIBREL_VIEW_PROCESS=0 keeps it in the trainer.
bool ViewProcessChosen(const std::string& program) {
  const char* chosen = g_getenv("QUIBREL_VIEW_PROCESS");
  if (chosen && std::strcmp(chosen, "0") == 0) return false;
  return ChildBrowserWindow::Supported() && g_file_test(program.c_str(), G_FILE_TEST_IS_EXECUTABLE);
}

}  // namespace

LazyBrowser::LazyBrowser(std::string program_folder, BrowserWindow::SessionFactory sessions,
                         BrowserWindow::SettingsFactory settings, app::Launcher& launcher,
                         std::string icon_path)
    : program_folder_(std::move(program_folder)),
      sessions_(std::move(sessions)),
      settings_(std::move(settings)),
      launcher_(launcher),
      icon_path_(std::move(icon_path)) {}

// The module stays loaded: the web engine's libraries cannot be unloaded safely.
LazyBrowser::~LazyBrowser() {
  child_.reset();
  window_.reset();
}

void LazyBrowser::RunModal(PageMode mode) {
  if (!window_ && !child_ && ViewProcessChosen(program_folder_ + kViewProgram)) {
    child_ = std::make_unique<ChildBrowserWindow>(program_folder_ + kViewProgram, sessions_, settings_,
                                                  launcher_, icon_path_);
  }
  if (child_) {
    child_->SetQuestionTakesFocus(question_takes_focus_);
    child_->RunModal(mode);
    return;
  }
  if (!window_) {
    const std::string path = program_folder_ + kBrowserModule;
    if (!module_) module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    Create create = module_ ? reinterpret_cast<Create>(dlsym(module_, "QuibrelCreateBrowser")) : nullptr;
    if (!create) {
      const char* why = dlerror();
      RaiseMessage(source::kMainWindow, kLineLoad,
                   "Browser window can't be loaded: " + std::string(why ? why : path));
    }
    window_.reset(create(&sessions_, &settings_, &launcher_, &icon_path_));
  }
  window_->SetQuestionTakesFocus(question_takes_focus_);
  window_->RunModal(mode);
}

void LazyBrowser::Present() {
  if (child_) child_->Present();
  if (window_) window_->Present();
}

void LazyBrowser::ReleaseKept() {
  if (child_) child_->ReleaseKept();
  if (window_) window_->ReleaseKept();
}

void LazyBrowser::CloseWindow() {
  if (child_) child_->CloseWindow();
  if (window_) window_->CloseWindow();
}

}  // namespace quibrel::gtk
