// The question page: the asked unit, the two answers, putting it off and stopping teaching.

#include "app/PageActions.h"
#include "app/Texts.h"
#include "html/QuestionPage.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::app {

void PageActions::BuildQuestion() {
  const KnowledgeUnit& unit =
      services_.database.unit_list().ById(services_.flags.current_unit_id());
  html::QuestionPage::Build(host_->engine(), Files(), unit.name, unit.description);
  FinishFullBuild(html::PageFiles::kQuestion);
}

void PageActions::AnswerYes() {
  Lock lock(services_.menu_lock);
  if (Ask("need_to_say_yes_caption", services_.texts.Narrow("need_to_say_yes_message")) !=
      BoxAnswer::Yes) {
    return;
  }
  services_.database.AnswerCorrect(services_.flags.current_unit_id());
  CloseWindow();
}

void PageActions::AnswerNo() {
  Lock lock(services_.menu_lock);
  if (Ask("need_to_say_no_caption", services_.texts.Narrow("need_to_say_no_message")) !=
      BoxAnswer::Yes) {
    return;
  }
  services_.database.AnswerWrong(services_.flags.current_unit_id());
  CloseWindow();
}

// The question goes away unanswered, and no other comes before the hold is over: the unit keeps
// its count and its place in the lists.
void PageActions::AskLater() {
  Lock lock(services_.menu_lock);
  if (services_.ask_later) services_.ask_later();
  CloseWindow();
}

void PageActions::StopTeaching() {
  if (Ask("stop_eduction", services_.texts.Narrow("stop_education_message")) != BoxAnswer::Yes) {
    return;
  }
  Lock lock(services_.menu_lock);
  CloseWindow();
  // The worker waits in its question call until this window has closed; the stop abandons it
  // there instead of waiting for it.
  services_.database.StopTeaching();
  services_.flags.set_education_running(false);
}

}  // namespace quibrel::app
