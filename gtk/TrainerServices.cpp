#include "gtk/TrainerServices.h"

#include <glib.h>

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
                        s.confirm_answers, s.session, s.ask_later, s.sync},
      s.page_state);
}

std::unique_ptr<app::ViewSettings> MakeViewSettings() {
  return std::make_unique<app::BrowserSettings>();
}

struct QuestionLink::Session : app::QuestionHandler::Session {
  explicit Session(DBTeacher& teacher) : database(teacher) {}
  void StopTeaching() override { database.StopTeaching(); }
  std::u16string TaughtTreeName() override {
    const KnowledgeTree* taught = database.TaughtTree();
    return taught ? taught->name : std::u16string();
  }
  bool StillTaught(int32_t unit_id) override { return database.Taught(unit_id); }
  DBTeacher& database;
};

struct QuestionLink::Warmer {
  Warmer(TrainerServices& trainer, app::PageWindowRunner& windows) : services(trainer), pages(windows) {}

  // On the main thread, told by the worker through the main loop.
  void Soon(bool near) {
    if (!near) {
      pages.ReleaseKept();
      return;
    }
    // Told late, the question may have been stopped or held back meanwhile.
    if (!services.flags->education_running() || services.flags->quiet()) return;
    try {
      pages.Warm();
    } catch (...) {
      // Logged already; the question's own window tells it again if it persists.
    }
  }

  // After a question window has closed: its view, kept for the next question, waits for the
  // next warm-up instead when the period outlasts one.
  void Closed(bool shown, int32_t warm_up) {
    if (shown && services.database.period() > warm_up) pages.ReleaseKept();
  }

  // From the worker's thread: onto the main loop, to a warmer that may be gone by then.
  static void Post(const std::weak_ptr<Warmer>& warmer, bool near) {
    struct Told {
      std::weak_ptr<Warmer> warmer;
      bool near;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* told = static_cast<Told*>(data);
          if (std::shared_ptr<Warmer> alive = told->warmer.lock()) alive->Soon(told->near);
          return G_SOURCE_REMOVE;
        },
        new Told{warmer, near}, +[](gpointer data) { delete static_cast<Told*>(data); });
  }

  TrainerServices& services;
  app::PageWindowRunner& pages;
};

QuestionLink::QuestionLink(TrainerServices& services, app::PageWindowRunner& pages)
    : session_(std::make_unique<Session>(services.database)),
      warmer_(std::make_shared<Warmer>(services, pages)),
      services_(services) {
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
  std::weak_ptr<Warmer> warmer = warmer_;
  const int32_t warm_up = link.warm_up;
  // Runs on the main thread, as the session wants.
  link.ask = [handler, session, changed, warmer, warm_up] {
    if (session) session->QuestionOpened();
    if (changed) changed();
    const bool shown = handler->Handle();
    if (session) session->QuestionClosed(std::time(nullptr), shown);
    if (changed) changed();
    if (std::shared_ptr<Warmer> alive = warmer.lock()) alive->Closed(shown, warm_up);
    return shown;
  };
  link.question_soon = [warmer](bool near) { Warmer::Post(warmer, near); };
  return link;
}

}  // namespace quibrel::gtk
