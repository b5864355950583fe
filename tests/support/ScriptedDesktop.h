#pragma once
// ScriptedDesktop: fakes of the desktop's message boxes, file dialogs, program launcher and
// window routines for headless tests. Question boxes take their answers from a script in order; an information box
// answers OK by itself; a question with no scripted answer left throws, so a test never hangs on
// a box it did not expect. Every box, dialog and start is recorded.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/Ports.h"

namespace quibrel::testing {

class ScriptedDesktop : public app::MessageBoxes,
                        public app::FileDialogs,
                        public app::Launcher,
                        public app::WindowRoutines {
 public:
  struct Box {
    std::string caption;
    std::string text;
    app::BoxButtons buttons;
    // A box with settings: as they were offered, before any change.
    std::vector<app::BoxOption> options;
  };
  struct Start {
    std::string program;
    std::vector<std::string> arguments;
  };

  // Scripts.
  void Answer(app::BoxAnswer answer) { answers_.push_back(answer); }
  // In the next box with settings, the user sets option `index` to `value` before answering;
  // the box's recorded text becomes the one that change brought.
  void SetOption(size_t index, size_t value) { option_changes_.emplace_back(index, value); }
  void ChooseOpen(std::optional<std::string> path) { open_paths_.push_back(std::move(path)); }
  void ChooseSave(std::optional<std::string> path) { save_paths_.push_back(std::move(path)); }
  // The next long file task is cancelled at its first progress report.
  void CancelProgress() { cancel_progress_ = true; }

  // What happened.
  const std::vector<Box>& boxes() const { return boxes_; }
  const std::vector<Start>& starts() const { return starts_; }
  const std::vector<std::string>& save_suggestions() const { return save_suggestions_; }
  const std::vector<std::string>& open_folders() const { return open_folders_; }
  const std::vector<std::string>& save_folders() const { return save_folders_; }
  size_t unanswered() const { return answers_.size(); }
  // Progress reports since the last FileProgressDone, and whether a task is still open.
  int progress_reports() const { return progress_reports_; }
  bool progress_open() const { return progress_open_; }
  void Forget() { boxes_.clear(); starts_.clear(); }

  app::BoxAnswer Show(const std::string& caption, const std::string& text,
                      app::BoxButtons buttons, app::BoxIcon icon) override;
  app::BoxAnswer ShowWithOptions(const std::string& caption, const std::string& text, app::BoxButtons buttons,
                                 app::BoxIcon icon, std::vector<app::BoxOption>& options,
                                 const app::BoxRefresh& refresh) override;
  std::optional<std::string> OpenTreeFile(const std::string& start_folder) override;
  std::optional<std::string> SaveTreeFile(const std::string& suggested_name,
                                          const std::string& start_folder) override;
  // Takes the next scripted ChooseOpen path.
  std::optional<std::string> ChooseFolder(const std::string& start_folder) override {
    return OpenTreeFile(start_folder);
  }
  bool FileProgress(double share) override;
  void FileProgressDone() override;
  bool Spawn(const std::string& program, const std::vector<std::string>& arguments) override;
  bool OpenUri(const std::string& uri) override;
  // The window library does nothing here; the matrix files it is handed are recorded.
  void UploadInterface(const std::string& matrix_path) override { uploads_.push_back(matrix_path); }
  void CutWindowBorders(void*) override {}
  void Unbind() override { ++unbinds_; }
  const std::vector<std::string>& uploads() const { return uploads_; }
  int unbinds() const { return unbinds_; }

 private:
  std::vector<std::string> uploads_;
  int unbinds_ = 0;
  std::deque<app::BoxAnswer> answers_;
  std::vector<std::pair<size_t, size_t>> option_changes_;
  std::deque<std::optional<std::string>> open_paths_;
  std::deque<std::optional<std::string>> save_paths_;
  std::vector<Box> boxes_;
  std::vector<Start> starts_;
  std::vector<std::string> save_suggestions_;
  std::vector<std::string> open_folders_;
  std::vector<std::string> save_folders_;
  bool cancel_progress_ = false;
  bool progress_open_ = false;
  int progress_reports_ = 0;
};

}  // namespace quibrel::testing
