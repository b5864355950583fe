#pragma once
// The small interfaces ("ports") through which the trainer's behaviour reaches the desktop.
// gtk/ implements them with real windows; tests fake them with a scripted desktop. Nothing in
// app/ includes a toolkit header.
//
// Extend these by adding operations; keep them toolkit-neutral (narrow text is UTF-8).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "teaching/PageMode.h"

namespace quibrel::app {

// OkQuit: OK (the default, also Escape) and a button that ends the trainer, for a desktop where
// the tray's menu and its Exit are out of reach. SaveDiscardStay: leaving an editor with
// changes; Save answers Yes (the default), Discard No, and Stay (also Escape) Cancel.
enum class BoxButtons { Ok, YesNo, OkCancel, OkQuit, SaveDiscardStay };
enum class BoxIcon { Information, Question, Warning, Error };
enum class BoxAnswer { Ok, Yes, No, Cancel, Quit };

// A setting offered in a box: a tick box when `choices` is empty (`value` 0 or 1), otherwise a
// pick of one of `choices` (`value` its index).
struct BoxOption {
  std::string label;
  std::vector<std::string> choices;
  size_t value = 0;
};
// Gives a box's new text for its options' values.
using BoxRefresh = std::function<std::string(const std::vector<BoxOption>&)>;

// Modal message boxes kept above every other window.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual BoxAnswer Show(const std::string& caption, const std::string& text, BoxButtons buttons,
                         BoxIcon icon) = 0;
  // A box with settings under its text (see BoxOption). Each change the user makes calls
  // `refresh` with every option's value, and the text it returns replaces the box's, so the user
  // sees what the settings do before answering. `options` ends holding the values last chosen,
  // whatever the answer.
  virtual BoxAnswer ShowWithOptions(const std::string& caption, const std::string& text, BoxButtons buttons,
                                    BoxIcon icon, std::vector<BoxOption>& options, const BoxRefresh& refresh);
};

// A desktop that cannot show settings in a box shows the text alone; the options keep their values.
inline BoxAnswer MessageBoxes::ShowWithOptions(const std::string& caption, const std::string& text,
                                               BoxButtons buttons, BoxIcon icon, std::vector<BoxOption>&,
                                               const BoxRefresh&) {
  return Show(caption, text, buttons, icon);
}

// Open and save dialogs for knowledge-tree files ("*.knw"), tables and other programs' decks.
// nullopt when the user cancels.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Opens on `start_folder` (a path, no trailing "/" needed). Offers ".knw" and every deck file
  // type the importer reads.
  virtual std::optional<std::string> OpenTreeFile(const std::string& start_folder) = 0;
  // Offers ".knw", ".csv", ".tsv" and ".kvtml"; the path's extension says which the user chose. Opens on
  // `start_folder`, or on the user's documents folder when it is "".
  virtual std::optional<std::string> SaveTreeFile(const std::string& suggested_name,
                                                  const std::string& start_folder) = 0;
  // A long file task's progress: called now and then with the share done (0..1). Once the task
  // has run half a second a progress bar with a Cancel button shows. False when the user
  // cancelled. FileProgressDone ends the task and removes the bar.
  virtual bool FileProgress(double /*share*/) { return true; }
  virtual void FileProgressDone() {}
};

// The one browser window that shows the generated pages.
class PageWindow {
 public:
  virtual ~PageWindow() = default;
  // Top-level navigation, no history entry.
  virtual void Navigate(const std::string& address) = 0;
  // Navigates the named frame of the current page (for example "PREVIEW", "UNITS").
  virtual void NavigateFrame(const std::string& address, const std::string& frame) = 0;
  // Ends the window's modal run with the OK result.
  virtual void Close() = 0;
  virtual void SetSize(unsigned width, unsigned height) = 0;
  virtual void SetTopmost(bool topmost) = 0;
  // Starts moving the window with the pointer, as a drag on a title bar would.
  virtual void BeginDrag() = 0;
  // Whether the window catches the question's answer keys (1, 2, Space, U) for the page; off
  // while a question window shows a form the user types into.
  virtual void SetQuestionKeys(bool /*catch_keys*/) {}
  // The toolkit's window object, handed to the window routines of Halmond.so; null in tests.
  virtual void* NativeWindow() { return nullptr; }
};

// The trainer's side of the browser window: what it shows and how it answers navigations. The
// window makes one per modal run and destroys it when the run ends.
class PageSession {
 public:
  virtual ~PageSession() = default;
  // The window exists: register the page actions and build the first page for `mode`.
  virtual void Opened(PageWindow& window, PageMode mode) = 0;
  // Every navigation of the window or of one of its frames. `address` is in the host's form:
  // a local file's percent-decoded path with "\" as the separator, without query or fragment;
  // `post_data` is the query of a form sent with GET (the skins' forms), nullopt when none.
  // Returns true to cancel the navigation.
  virtual bool BeforeNavigate(const std::string& address,
                              const std::optional<std::string>& post_data) = 0;
  // Asked as the window closes: true when another page window is about to follow (the next
  // question while studying), so the window may keep its web engine started for it.
  // `announced`: the next question was announced as near while this window was open; studying
  // may have stopped since, and then nothing follows.
  virtual bool AnotherWindowFollows(bool announced) const { return announced; }
};

// Browser settings forced while a browser window exists: applied when the object is made,
// restored when it is destroyed. The window maps them onto its web view.
class ViewSettings {
 public:
  virtual ~ViewSettings() = default;
  virtual bool ImagesShown() const = 0;
  virtual bool ScriptingAllowed() const = 0;
};

// Runs the browser window modally on the page for `mode` and returns when it has closed.
class PageWindowRunner {
 public:
  virtual ~PageWindowRunner() = default;
  virtual void RunModal(PageMode mode) = 0;
  // True while the browser window exists.
  virtual bool IsOpen() const { return false; }
  // Brings the open browser window to the foreground; nothing when none is open.
  virtual void Present() {}
  // Closes the open browser window (its modal run returns); nothing when none is open.
  virtual void CloseWindow() {}
  // Lets go of what a closed window kept for a window to follow (its web engine); nothing to do
  // when it kept nothing.
  virtual void ReleaseKept() {}
  // A window is about to be asked for (the next question is due in a few seconds): its web
  // engine is started now, or the engine of the window open now is kept for it when that one
  // closes. ReleaseKept undoes it.
  virtual void Warm() {}
};

// The window routines of the program folder's window library. Every full page build hands them
// the page's look and then the browser window; what the library does with them is its own
// business.
class WindowRoutines {
 public:
  virtual ~WindowRoutines() = default;
  // `matrix_path`: full path of the page's "matrix.neo".
  virtual void UploadInterface(const std::string& matrix_path) = 0;
  // `window`: the browser window's toolkit object, or null when there is none.
  virtual void CutWindowBorders(void* window) = 0;
  // Lets the library go (Exit); the calls above then do nothing.
  virtual void Unbind() = 0;
};

// Starts other programs without a shell.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts `program` (a path) with an argument vector.
  virtual bool Spawn(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // Opens a web, mail or file address in the user's default application.
  virtual bool OpenUri(const std::string& uri) = 0;
};

// The tray icon in the notification area. Create adds it; Remove takes it out again.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Adds the icon with `tip` (cut to 63 bytes). Throws after logging when it cannot be made.
  virtual void Create(const std::string& tip) = 0;
  // Takes the icon out of the notification area. Throws after logging when there is none.
  virtual void Remove() = 0;
  virtual bool Exists() const = 0;
  // Shows `tip` as the icon's tooltip from now on (its title stays the one Create gave).
  virtual void ShowTip(const std::string& tip) {}
};

// The read-only progress window, shown beside whatever else is open; studying goes on.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  // Opens the window, or brings it forward with fresh content when it is open.
  virtual void Show() = 0;
};

// The About box. RunModal returns once it is closed; the tray and the timers go on meanwhile. It
// has no parent window (the trainer has none), so it keeps above the others; Exit closes it.
class AboutBox {
 public:
  virtual ~AboutBox() = default;
  virtual void RunModal() = 0;
  // Closes the box if it is open; does nothing otherwise.
  virtual void Close() = 0;
};

// The program's main loop.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Asks the main loop (and every modal loop inside it) to end; returns at once.
  virtual void Quit() = 0;
};

}  // namespace quibrel::app
