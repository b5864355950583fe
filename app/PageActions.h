#pragma once
// PageActions: the trainer's side of the browser window. It owns the window's HtmlHost, builds
// the pages (the Knowledge Manager's tree manager, tree editing and unit editing pages, and the
// question page) and runs the page actions the pages call by navigating.
//
// Construction and ownership: the browser window makes one per modal run (PageSession) and
// destroys it when the run ends; everything in PageServices is borrowed and must outlive it.
// The Knowledge Manager's selection lives in a PageState the caller owns, kept from one
// window to the next.
//
// Threads and locks: main thread only. Opening and every action hold the menu lock; the
// navigation handler holds the restart lock; both re-entrant.
//
// Failures: template, file, database and address errors pass out of Opened and BeforeNavigate
// after their error-log record (the window ends its run and hands them on). A change the store
// refused (full disk, read-only or damaged store) is answered with a box in the user's language
// and the page stays. User mistakes (an empty name, nothing to remove) are answered with boxes.
//
// Texts: pages and boxes take the current texts; a record's texts go into pages and native
// windows as they show (html::Shown), and form input is stored escaped (html::ForStore).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/HtmlHost.h"
#include "app/PageState.h"
#include "app/Ports.h"
#include "html/PageFiles.h"
#include "html/PageRows.h"
#include "store/DBTeacher.h"

namespace quibrel {
class DBTeacher;
class TeachingFlags;
}  // namespace quibrel

namespace quibrel::app {

class Texts;
class StudySession;

struct PageServices {
  DBTeacher& database;
  TeachingFlags& flags;
  MessageBoxes& boxes;
  FileDialogs& dialogs;
  Launcher& launcher;
  WindowRoutines& routines;
  const Texts& texts;
  std::recursive_mutex& menu_lock;
  std::recursive_mutex& restart_lock;
  // The current language ("English", "French"): the folder under html/ the templates come from.
  std::function<std::string()> language;
  // With a trailing "/". The help viewer is started from here.
  std::string program_folder;
  // Holds html/ and temp/, with a trailing "/".
  std::string pages_folder;
  // Whether an answer waits for a Yes/No box (true when empty). Read once per question page:
  // an open question keeps the way it was built with.
  std::function<bool()> confirm_answers;
  // The answers of the studying session, for the progress shown beside it; none when null.
  StudySession* session = nullptr;
  // "Ask me later": holds teaching back for a while; none: the question only closes.
  std::function<void()> ask_later;
};

class PageActions : public PageSession {
 public:
  PageActions(PageServices services, PageState& state);
  ~PageActions() override;

  // Makes the host, registers the action table and builds the page of `mode` (the tree manager
  // page or the question page; Unset builds nothing).
  void Opened(PageWindow& window, PageMode mode) override;
  // The navigation rules: source pages once per build, "super_id"/"internal_id" selection, then
  // dispatch. True to cancel.
  bool BeforeNavigate(const std::string& address,
                      const std::optional<std::string>& post_data) override;
  // A question window closing while studying goes on and no quiet time holds the next one back,
  // or the manager closing because studying started there or while a question is announced: the
  // next question will need a window soon (the first one at once).
  bool AnotherWindowFollows(bool announced) const override;

  // One page action: the name a page navigates to, and what it runs.
  struct Action {
    const char* name;
    void (*run)(PageActions& actions);
  };
  // Every page action, registered with the host when a window opens.
  static const std::vector<Action>& Actions();
  // The action names in table order.
  static const std::vector<std::string>& ActionNames();

  HtmlHost* host() { return host_.get(); }
  PageState& state() { return state_; }

  // Help topics of the viewer started by the help actions.
  static constexpr int kHelpTreeManager = 4;
  static constexpr int kHelpEditing = 4;
  static constexpr int kHelpUnitManager = 5;
  static constexpr int kHelpQuestion = 6;

 private:
  using Lock = std::lock_guard<std::recursive_mutex>;

  html::PageFiles Files() const;
  // Window size, window routines, source flags cleared, navigate to the start page.
  void FinishFullBuild(std::string_view page);
  void NavigateFrame(const std::string& file, const std::string& frame);
  BoxAnswer Ask(const char* caption_key, const std::string& text);
  // A question whose title names the tree or unit it acts on (its stored name, as it shows).
  BoxAnswer AskAbout(const char* caption_key, const std::u16string& stored_name,
                     const std::string& text);
  void Inform(const char* caption_key, const char* text_key);
  // Leaving an editor by `then`: true when the form is to be saved on the way out. Otherwise
  // the page has gone on (nothing changed, or Discard) or stays (Stay, or a number that could not
  // be saved, told with `refusal_key`'s text, so the user can mend it).
  bool SaveOnLeaving(const std::string& then, bool changed, const std::function<bool()>& numbers_readable,
                     const char* refusal_key);
  // Whether an editor form's "then" names a way out of the editor (the page sends the form on
  // its way out, so nothing typed is lost unasked), and going there.
  static bool IsLeaveTarget(const std::string& then);
  void LeaveTo(const std::string& then);
  // Whether the sent tree or unit form differs from what is stored (or from an empty form).
  bool TreeFormChanged();
  bool UnitFormChanged();
  void InformNoUnits();
  void Help(int topic);
  void CloseWindow();

  std::vector<html::TreeRow> TreeRows() const;
  std::vector<html::UnitRow> UnitRows() const;
  html::TreeRow TreeRowAt(uint32_t index) const;

  // Page builds (the caller holds the menu lock).
  void BuildTreeManager();
  void BuildTreePreview();
  void BuildNewTreeEditing();
  void BuildSelectedTreeEditing();
  // The unit list and preview frames again; `page` (0-based) for a long list, else the page of
  // the selected unit.
  void RebuildUnitPart(std::optional<size_t> page = std::nullopt);
  void BuildUnitManager(bool new_unit);
  // `missed_recorded`: a confirmed "didn't know" was just recorded; only the page frame is
  // rebuilt, showing the answer and offering Undo.
  void BuildQuestion(bool missed_recorded = false);

  // The action handlers, by page.
  void Quit();
  void ImportTree();
  // Reads another program's deck or a table, shows the preview and writes it when confirmed;
  // the new trees' ids, none when the user cancelled. Throws ErrorMessage (logged) for a file that cannot be read.
  std::vector<int32_t> ImportDeck(const std::string& path);
  void ExportTree();
  void AddTree();
  void EditTree();
  void RemoveTree();
  void TreeSelected();
  void StartTeaching();
  void Back();
  void SaveTree();
  void SortUnits();
  void ResetUnits();
  void RemoveUnit();
  void EditUnit();
  void AddUnit();
  void UnitSelected();
  void SaveUnit();
  void BackToTree();
  void ShowUnitPage();
  void FindUnits();
  void AnswerYes();
  void AnswerNo();
  // Records the answer; with confirmation on only after the user says Yes, then the window
  // closes, or for "didn't know" the page shows the answer and offers to undo it. Without
  // confirmation the answer is recorded at once and the page offers to undo it.
  void Answer(bool correct);
  void UndoAnswer();
  void StopTeaching();
  void AskLater();
  // The question window shows the asked unit's editor; every way out of it (save, discard, back,
  // close) comes back to the same question, or closes the window when it was answered already.
  void EditAskedUnit();
  void BackToQuestion();
  void ShowBackups();
  void RestoreBackup();

  PageServices services_;
  PageState& state_;
  PageWindow* window_ = nullptr;
  PageMode mode_ = PageMode::Unset;
  std::unique_ptr<HtmlHost> host_;
  // The question page records an answer without a confirmation box.
  bool one_key_ = false;
  // Studying was started on this page.
  bool started_teaching_ = false;
  // The answer given on this question page, until it is undone; one answer per question.
  struct GivenAnswer {
    DBTeacher::AnswerUndo before;
    bool correct;
  };
  std::optional<GivenAnswer> given_;
  // The question window shows the asked unit's editor.
  bool editing_asked_ = false;
};

// Form input as stored: UTF-8 to UTF-16, spaces (U+0020) trimmed at both ends, then '&', '"',
// '<' and '>' as entities (html::ForStore).
std::u16string StoredFormText(const std::string& field);
// The file name offered for a tree's export: the name as it shows with ".knw", every character
// kept but '/' (as '_'), cut on a character boundary to the 255 bytes a file name may have.
std::string TreeFileName(const std::string& shown_name);
// The editor forms' field naming where the user goes after the form: "" (Save), "add_unit"
// (the tree form's New unit), or one of the ways out that ask about changes first:
// "action_back", "action_edit_unit", "action_back_unit", "action_quit".
inline constexpr char kThenField[] = "then";
inline constexpr char kThenQuit[] = "action_quit";
// Typed text against a stored one as both show, line breaks in either form alike.
bool SameFormText(const std::string& field, const std::u16string& stored);
// A form number that reads, blanks aside, as exactly `stored`.
bool SameFormNumber(const std::string& field, int32_t stored);
// A form number of digits only (blanks aside) within [low, high].
bool FormNumberIn(const std::string& field, int32_t low, int32_t high);
// C atol on a form value: leading blanks, a sign, digits up to the first non-digit; no digits
// give 0. Saturates at the 32-bit limits.
int32_t FormNumber(const std::string& field);

}  // namespace quibrel::app
