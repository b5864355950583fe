#include "gtk/TrainerServices.h"

#include "app/BrowserSettings.h"
#include "app/PageActions.h"
#include "app/QuestionHandler.h"
#include "app/Texts.h"
#include "gtk/GtkMainThread.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::gtk {

std::unique_ptr<app::PageSession> MakePageSession(TrainerServices& c) {
  return std::make_unique<app::PageActions>(app::PageServices{
      c.database, c.flags, c.boxes, c.dialogs, c.launcher, app::CurrentTexts(), c.locks.menu,
      c.locks.restart, c.language, c.program_folder, c.pages_folder});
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
  DBTeacher& database;
};

QuestionLink::QuestionLink(TrainerServices& context, app::PageWindowRunner& pages)
    : session_(std::make_unique<Session>(context.database)), context_(context) {
  handler_ = std::make_shared<app::QuestionHandler>(
      context.flags, context.locks, context.boxes, pages, *session_,
      [](std::string_view key) { return app::CurrentTexts().Narrow(key); });
}

QuestionLink::~QuestionLink() = default;

TeachingLink QuestionLink::Link() const {
  TeachingLink link;
  link.flags = TeachingFlags::Process();
  link.main_thread = context_.main_thread;
  std::shared_ptr<app::QuestionHandler> handler = handler_;
  link.ask = [handler] { return handler->Handle(); };
  return link;
}

}  // namespace quibrel::gtk
