#pragma once
// Where the trainer meets the other layers' pieces: the page session of the browser window, the
// browser settings and the question handler the teaching worker calls.

#include <functional>
#include <memory>
#include <string>

#include "app/PageState.h"
#include "app/Ports.h"
#include "app/TeachingLocks.h"
#include "teaching/TeachingThread.h"

namespace quibrel {
class DBTeacher;
class TeachingFlags;
}  // namespace quibrel

namespace quibrel::app {
class QuestionHandler;
class StudySession;
class Texts;
class TrainerSync;
}

namespace quibrel::gtk {

class GtkMainThread;

// Everything a page session or the question handler needs, valid for the trainer's run.
struct TrainerServices {
  DBTeacher& database;
  app::MessageBoxes& boxes;
  app::FileDialogs& dialogs;
  app::Launcher& launcher;
  app::WindowRoutines& routines;
  // Shared with every teaching worker, which may outlive the trainer's run.
  std::shared_ptr<TeachingFlags> flags;
  app::TeachingLocks& locks;
  // The texts of the current language, changed in place when the language changes.
  const app::Texts& texts;
  // The Knowledge Manager's selection, kept from one browser window to the next.
  app::PageState& page_state;
  std::shared_ptr<GtkMainThread> main_thread;
  std::function<std::string()> language;
  std::string program_folder;
  std::string pages_folder;
  // Whether answers wait for a Yes/No box, as the tray's setting stands.
  std::function<bool()> confirm_answers;
  // The studying session's answers and question times.
  app::StudySession* session = nullptr;
  // Called on the main thread when a question opens or closes.
  std::function<void()> study_changed;
  // The question page's "Ask me later".
  std::function<void()> ask_later;
  // The sync page's; set once the sync exists.
  app::TrainerSync* sync = nullptr;
};

std::unique_ptr<app::PageSession> MakePageSession(TrainerServices& services);
std::unique_ptr<app::ViewSettings> MakeViewSettings();

// The question handler over the database, and the link that hands it to every worker. The
// handler lives as long as any worker may call it.
class QuestionLink {
 public:
  QuestionLink(TrainerServices& services, app::PageWindowRunner& pages);
  ~QuestionLink();
  TeachingLink Link() const;
  // The question being asked was put off: it comes back as the next one.
  void PutOff(int32_t unit_id);

 private:
  struct Session;
  // Starts the question window's view a few seconds before the question is due, and lets it go
  // between questions when the period is longer than that (see TeachingLink::question_soon).
  struct Warmer;
  std::unique_ptr<Session> session_;
  std::shared_ptr<Warmer> warmer_;
  std::shared_ptr<app::QuestionHandler> handler_;
  TrainerServices& services_;
};

}  // namespace quibrel::gtk
