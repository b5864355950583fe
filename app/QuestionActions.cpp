// The question page: the asked unit, the two answers, taking an answer back, putting the question
// off and stopping teaching.

#include "app/PageActions.h"
#include "app/StudyProgress.h"
#include "app/Texts.h"
#include "base/TextConversion.h"
#include "html/QuestionPage.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::app {

void PageActions::BuildQuestion(bool missed_recorded) {
  const KnowledgeUnit& unit =
      services_.database.unit_list().ById(services_.flags.current_unit_id());
  if (!missed_recorded) {
    one_key_ = services_.confirm_answers && !services_.confirm_answers();
    given_.reset();
  }
  std::string corner;
  if (services_.session) {
    const ProgressFacts facts = CurrentProgress(services_.database, *services_.session,
                                                services_.flags.education_running(), std::time(nullptr));
    corner = PageCorner(facts, services_.texts, services_.database.period());
  }
  html::QuestionPage::Build(host_->engine(), Files(), unit.name, unit.description,
                            one_key_ ? html::QuestionPage::Answers::OneKey
                                     : html::QuestionPage::Answers::Confirmed,
                            ToWide(corner), missed_recorded);
  if (missed_recorded) {
    // Only the page frame changes: the window, its size and its title bar stay.
    NavigateFrame("question.htm", html::PageFiles::kPageFrame);
    return;
  }
  FinishFullBuild(html::PageFiles::kQuestion);
}

void PageActions::AnswerYes() { Answer(true); }

void PageActions::AnswerNo() { Answer(false); }

void PageActions::Answer(bool correct) {
  Lock lock(services_.menu_lock);
  const int32_t unit = services_.flags.current_unit_id();
  if (one_key_) {
    // A second key while the first answer can still be undone is not a second answer.
    if (given_) return;
    GivenAnswer given{services_.database.BeforeAnswer(unit), correct};
    if (correct) {
      services_.database.AnswerCorrect(unit);
    } else {
      services_.database.AnswerWrong(unit);
    }
    given_ = std::move(given);
    if (services_.session) services_.session->Record(unit, correct);
    return;
  }
  const char* caption = correct ? "need_to_say_yes_caption" : "need_to_say_no_caption";
  const char* message = correct ? "need_to_say_yes_message" : "need_to_say_no_message";
  // The page shows the recorded "didn't know" until Undo: no second answer meanwhile.
  if (given_) return;
  if (Ask(caption, services_.texts.Narrow(message)) != BoxAnswer::Yes) return;
  if (correct) {
    services_.database.AnswerCorrect(unit);
    if (services_.session) services_.session->Record(unit, correct);
    CloseWindow();
    return;
  }
  GivenAnswer given{services_.database.BeforeAnswer(unit), correct};
  services_.database.AnswerWrong(unit);
  given_ = std::move(given);
  if (services_.session) services_.session->Record(unit, correct);
  // What was missed is shown before the window closes, with the same Undo one key offers.
  BuildQuestion(true);
}

void PageActions::UndoAnswer() {
  Lock lock(services_.menu_lock);
  if (!given_) return;
  services_.database.TakeBackAnswer(given_->before);
  if (services_.session) services_.session->TakeBack(given_->before.unit.id, given_->correct);
  given_.reset();
}

// The question goes away unanswered, and no other comes before the hold is over: the unit keeps
// its count and its place in the lists.
void PageActions::AskLater() {
  Lock lock(services_.menu_lock);
  if (services_.ask_later) services_.ask_later();
  CloseWindow();
}

void PageActions::EditAskedUnit() {
  Lock lock(services_.menu_lock);
  if (mode_ != PageMode::Question || editing_asked_) return;
  // The unit asked is the one in the list being taught; the worker waits for this window.
  state_.selected_unit_id = services_.flags.current_unit_id();
  state_.new_unit = false;
  editing_asked_ = true;
  if (window_) window_->SetQuestionKeys(false);
  BuildUnitManager(false);
}

void PageActions::BackToQuestion() {
  editing_asked_ = false;
  if (window_) window_->SetQuestionKeys(true);
  // An answer given before the edit stays given: the question is done.
  if (given_) return CloseWindow();
  BuildQuestion();
}

void PageActions::StopTeaching() {
  // Stopped meanwhile from the tray: the manager's studying bar only had to go.
  if (mode_ != PageMode::Question && !services_.flags.education_running()) {
    Lock lock(services_.menu_lock);
    return BuildTreeManager();
  }
  if (Ask("stop_eduction", services_.texts.Narrow("stop_education_message")) != BoxAnswer::Yes) {
    return;
  }
  Lock lock(services_.menu_lock);
  if (mode_ != PageMode::Question) {
    // From the manager, which stays open: its studying bar goes.
    services_.database.StopTeaching();
    services_.flags.set_education_running(false);
    return BuildTreeManager();
  }
  CloseWindow();
  // The worker waits in its question call until this window has closed; the stop abandons it
  // there instead of waiting for it.
  services_.database.StopTeaching();
  services_.flags.set_education_running(false);
}

}  // namespace quibrel::app
