#pragma once
// QuestionHandler: what the main thread does with each question the teaching worker hands over
// (through the MainThread port): show the question window for current_unit_id, or, when it is
// -1, tell the user the tree has nothing left to study and end teaching.
//
// Construction and ownership: one per process, made at start-up; it keeps references to the
// flags, the locks, the ports, the teaching session and the texts, which must outlive it, and
// the app puts a call of Handle() into the TeachingLink it gives the database:
//   link.ask = [handler] { return handler->Handle(); };   // handler: shared_ptr
//
// Main thread only. Handle() never throws: any failure after it has taken the teaching state is
// logged as "Unknown tasking error occured" and the window_open flag is cleared, while
// teaching_enabled stays cleared until a command sets it again.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/Ports.h"
#include "app/TeachingLocks.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::app {

class QuestionHandler {
 public:
  // What the handler needs of the knowledge database.
  class Session {
   public:
    virtual ~Session() = default;
    // Ends teaching as the database's StopTeaching does. Called while the worker is blocked in
    // its question call, so it must not wait for the worker (RequestStop sees to that).
    virtual void StopTeaching() = 0;
    // The name of the tree being taught.
    virtual std::u16string TaughtTreeName() = 0;
    // The unit is still in the teaching lists (not removed, teaching not ended meanwhile).
    virtual bool StillTaught(int32_t unit_id) = 0;
  };

  // A localized text (UTF-8) by key; the app passes its text table's lookup.
  using TextLookup = std::function<std::string(std::string_view key)>;

  static constexpr uint32_t kLineTaskingError = 171;

  QuestionHandler(TeachingFlags& flags, TeachingLocks& locks, MessageBoxes& boxes,
                  PageWindowRunner& window, Session& session, TextLookup texts);

  // Handles one question. Returns false, changing nothing, when another window holds the
  // teaching state (window_open set) or a quiet time began (quiet set): the worker then asks
  // again once teaching is ready, rather than this handler waiting on the main thread for a
  // window that only the main thread can close. False as well when the unit drawn is no longer
  // taught (removed in the manager after the draw): the worker draws again at once. True
  // otherwise, including after a failure.
  bool Handle();

  // The question of `unit_id` was put off ("Ask me later"): the next question asks it again
  // instead of the unit drawn, when it is still taught then.
  void PutOff(int32_t unit_id) { put_off_ = unit_id; }

 private:
  void NothingLeftToStudy();

  TeachingFlags& flags_;
  TeachingLocks& locks_;
  MessageBoxes& boxes_;
  PageWindowRunner& window_;
  Session& session_;
  TextLookup texts_;
  int32_t put_off_ = -1;
};

}  // namespace quibrel::app
