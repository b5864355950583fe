#include "gtk/LazyBrowser.h"

#include <dlfcn.h>
#include <glib.h>

#include <cstring>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "gtk/ChildView.h"
#include "gtk/PageView.h"

namespace quibrel::gtk {
namespace {

// Our own line for the loader's record; the window routines' binding uses 294 beside it.
constexpr uint32_t kLineLoad = 300;

// The view in a process of its own wherever it can be embedded and its program is there;
// QUIBREL_VIEW_PROCESS=0 keeps it in the trainer.
bool ViewProcessChosen(const std::string& program) {
  const char* chosen = g_getenv("QUIBREL_VIEW_PROCESS");
  if (chosen && std::strcmp(chosen, "0") == 0) return false;
  return ChildView::Supported() && g_file_test(program.c_str(), G_FILE_TEST_IS_EXECUTABLE);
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
LazyBrowser::~LazyBrowser() { window_.reset(); }

void LazyBrowser::MakeWindow() {
  if (!window_) {
    std::unique_ptr<PageView> view;
    if (ViewProcessChosen(program_folder_ + kViewProgram)) {
      view = std::make_unique<ChildView>(program_folder_ + kViewProgram);
    } else {
      const std::string path = program_folder_ + kBrowserModule;
      if (!module_) module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      auto create = module_ ? reinterpret_cast<CreatePageView>(dlsym(module_, kCreatePageView)) : nullptr;
      if (!create) {
        const char* why = dlerror();
        RaiseMessage(source::kMainWindow, kLineLoad,
                     "Browser window can't be loaded: " + std::string(why ? why : path));
      }
      view.reset(create());
    }
    window_ = std::make_unique<BrowserWindow>(std::move(view), sessions_, settings_, launcher_, icon_path_);
  }
}

void LazyBrowser::RunModal(PageMode mode) {
  MakeWindow();
  window_->SetQuestionTakesFocus(question_takes_focus_);
  window_->RunModal(mode);
}

void LazyBrowser::Warm() {
  MakeWindow();
  window_->Warm();
}

void LazyBrowser::Anticipate() {
  if (!window_ && !ViewProcessChosen(program_folder_ + kViewProgram)) return;
  MakeWindow();
  window_->Anticipate();
}

void LazyBrowser::Unanticipate() {
  if (window_) window_->Unanticipate();
}

void LazyBrowser::Present() {
  if (window_) window_->Present();
}

void LazyBrowser::ReleaseKept() {
  if (window_) window_->ReleaseKept();
}

void LazyBrowser::CloseWindow() {
  if (window_) window_->CloseWindow();
}

}  // namespace quibrel::gtk
