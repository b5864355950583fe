/*
 * Fakes the desktop for tests: it records each box, dialog, progress report and program start, and
 * answers from queues the test fills beforehand. answers_ holds question-box answers,
 * option_changes_ holds settings for the next box with options, and open_paths_ and save_paths_
 * hold file-dialog choices. Each queue is used front first, and an empty one throws
 * std::logic_error instead of waiting.
 */
#include "tests/support/ScriptedDesktop.h"

#include <stdexcept>

namespace quibrel::testing {

app::BoxAnswer ScriptedDesktop::Show(const std::string& caption, const std::string& text,
                                     app::BoxButtons buttons, app::BoxIcon) {
  // The box is recorded before it is answered, so a box that throws still appears in boxes().
  boxes_.push_back(Box{caption, text, buttons, {}});
  // A box with only OK answers itself without using a scripted answer.
  if (buttons == app::BoxButtons::Ok) return app::BoxAnswer::Ok;
  if (answers_.empty()) throw std::logic_error("unscripted question box: " + caption + " / " + text);
  app::BoxAnswer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

app::BoxAnswer ScriptedDesktop::ShowWithOptions(const std::string& caption, const std::string& text,
                                                app::BoxButtons buttons, app::BoxIcon icon,
                                                std::vector<app::BoxOption>& options,
                                                const app::BoxRefresh& refresh) {
  // Copied before any change, so the record shows the options as they were offered.
  const std::vector<app::BoxOption> offered = options;
  std::string shown = text;
  for (const auto& [index, value] : option_changes_) {
    if (index >= options.size()) throw std::logic_error("no option " + std::to_string(index) + " in " + caption);
    options[index].value = value;
    // Each change refreshes the text, and the last refresh is the text Show records.
    shown = refresh(options);
  }
  // Scripted changes apply to this one box only.
  option_changes_.clear();
  const app::BoxAnswer answer = Show(caption, shown, buttons, icon);
  // Show has just pushed this box, so back() is it.
  boxes_.back().options = offered;
  return answer;
}

std::optional<std::string> ScriptedDesktop::OpenTreeFile(const std::string& start_folder) {
  open_folders_.push_back(start_folder);
  // The start folder is recorded even when no path is scripted; a queued nullopt stands for a
  // cancelled dialog.
  if (open_paths_.empty()) throw std::logic_error("unscripted open dialog");
  auto path = open_paths_.front();
  open_paths_.pop_front();
  return path;
}

std::optional<std::string> ScriptedDesktop::SaveTreeFile(const std::string& suggested_name,
                                                         const std::string& start_folder) {
  save_suggestions_.push_back(suggested_name);
  save_folders_.push_back(start_folder);
  if (save_paths_.empty()) throw std::logic_error("unscripted save dialog");
  auto path = save_paths_.front();
  save_paths_.pop_front();
  return path;
}

bool ScriptedDesktop::FileProgress(double) {
  progress_open_ = true;
  ++progress_reports_;
  // Once CancelProgress is set, every report returns false until FileProgressDone.
  return !cancel_progress_;
}

void ScriptedDesktop::FileProgressDone() {
  progress_open_ = false;
  // Clears the pending cancel; the report count is kept.
  cancel_progress_ = false;
}

bool ScriptedDesktop::Spawn(const std::string& program, const std::vector<std::string>& arguments) {
  starts_.push_back(Start{program, arguments});
  return true;
}

// Recorded as a start whose program is "uri", with the address as its only argument.
bool ScriptedDesktop::OpenUri(const std::string& uri) {
  starts_.push_back(Start{"uri", {uri}});
  return true;
}

}  // namespace quibrel::testing
