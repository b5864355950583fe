#include "gtk/TrainerServices.h"

#include <ctime>

#include "app/BrowserSettings.h"
#include "app/PageActions.h"
#include "app/QuestionHandler.h"
#include "app/StudyProgress.h"
#include "app/Texts.h"
#include "gtk/GtkMainThread.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::gtk {

std::unique_ptr<app::PageSession> MakePageSession(TrainerServices& s) {
  return std::make_unique<app::PageActions>(
      app::PageServices{s.database, *s.flags, s.boxes, s.dialogs, s.launcher, s.routines, s.texts,
                        s.locks.menu, s.locks.restart, s.language, s.program_folder, s.pages_folder,
                        s.confirm_answers, s.session, s.ask_later},
      s.page_state);
}

std::unique_ptr<app::ViewSettings> MakeViewSettings() {
  return std::make_unique<app::BrowserSettings>();
}

struct QuestionLink::Session : app::QuestionHandler::Session {
  explicit Session(DBTeacher& database) : database(database) {}
  void StopTeaching() override { database.StopTeaching(); }
  std::u16string TaughtTreeName() override {
    const int32_t current = database.current_tree();
    if (current < 0 || static_cast<uint32_t>(current) >= database.tree_list().Count()) return {};
    return database.tree_list()[static_cast<uint32_t>(current)].name;
  }
  bool StillTaught(int32_t unit_id) override {
    TeachingState& state = *database.teaching_state();
    std::lock_guard<std::mutex> hold(state.lists_lock);
    for (const VectorXP<int32_t>* list : {&state.study_list, &state.review_list})
      for (uint32_t i = 0; i < list->Count(); ++i)
        if (list->At(i) == unit_id) return true;
    return false;
  }
  DBTeacher& database;
};

QuestionLink::QuestionLink(TrainerServices& services, app::PageWindowRunner& pages)
    : session_(std::make_unique<Session>(services.database)), services_(services) {
  const app::Texts& texts = services.texts;
  handler_ = std::make_shared<app::QuestionHandler>(
      *services.flags, services.locks, services.boxes, pages, *session_,
      [&texts](std::string_view key) { return texts.Narrow(key); });
}

QuestionLink::~QuestionLink() = default;

void QuestionLink::PutOff(int32_t unit_id) { handler_->PutOff(unit_id); }

TeachingLink QuestionLink::Link() const {
  TeachingLink link;
  link.flags = services_.flags;
  link.main_thread = services_.main_thread;
  std::shared_ptr<app::QuestionHandler> handler = handler_;
  app::StudySession* session = services_.session;
  std::function<void()> changed = services_.study_changed;
  // Runs on the main thread, as the session wants.
  link.ask = [handler, session, changed] {
    if (session) session->QuestionOpened();
    if (changed) changed();
    const bool shown = handler->Handle();
    if (session) session->QuestionClosed(std::time(nullptr), shown);
    if (changed) changed();
    return shown;
  };
  return link;
}

}  // namespace quibrel::gtk
