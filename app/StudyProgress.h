#pragma once
// Progress in sight while studying: the answers of the studying session, when the next question
// comes, and the texts that show them (the tray's tip, the question page's corner, the progress
// window's table). Toolkit-free: the desktop layer only puts the texts on screen.
//
// StudySession belongs to the trainer and lives as long as it; main thread only. Time is given
// by the caller in seconds (time_t), so tests need no clock.

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace quibrel {
class DBTeacher;
}

namespace quibrel::app {

class Texts;

class StudySession {
 public:
  struct Tally {
    int32_t right = 0;
    int32_t wrong = 0;
  };

  // Studying starts: no answers yet, and the first question comes once teaching is ready.
  void Start();
  void Record(int32_t unit_id, bool correct);
  // The answer Record() counted last for this unit is taken back.
  void TakeBack(int32_t unit_id, bool correct);
  Tally Of(int32_t unit_id) const;
  Tally Total() const { return total_; }

  // A question window opens, or one that opened closes at `now`; the next question follows a
  // studying period after the close. A question that could not be shown is closed with
  // `shown` false and changes no time.
  void QuestionOpened();
  void QuestionClosed(std::time_t now, bool shown = true);
  bool question_open() const { return question_open_; }
  // Seconds until the next question for a studying period of `period` seconds; 0 for "as soon
  // as teaching is ready".
  int64_t SecondsToNext(std::time_t now, int32_t period) const;

 private:
  std::map<int32_t, Tally> units_;
  Tally total_;
  bool question_open_ = false;
  bool closed_once_ = false;
  std::time_t last_closed_ = 0;
};

// What every progress text is made of.
struct ProgressFacts {
  bool studying = false;
  std::string tree_name;  // as it shows (UTF-8)
  int32_t learned_percent = 0;
  bool question_open = false;
  int64_t seconds_to_next = 0;
  // Questions held back: by a pause ending at `paused_until` ("14:35"), else by the quiet hours
  // ending at `quiet_until`, or, with both empty, by a quiet time (a locked screen, a
  // full-screen window) whose end nobody can tell.
  bool held_back = false;
  std::string paused_until;
  std::string quiet_until;
  // A window other than a question (the Knowledge Manager, a box) holds the questions until it
  // closes, whatever the countdown says.
  bool held_by_window = false;
  StudySession::Tally session;
};

// The facts of the tree being studied (`studying` false gives the empty facts).
ProgressFacts CurrentProgress(DBTeacher& database, const StudySession& session,
                              bool studying, std::time_t now);

// A duration as the texts show it: "45 s", "5 min" (rounded up), "2 h 05 min".
std::string DurationText(int64_t seconds);

// A moment as the texts show it: local time, "07:00".
std::string ClockText(std::time_t moment);

// The tray's tip: "Quibrel" when not studying; otherwise the tree, its learned share and when
// the next question comes, in at most `max_bytes` bytes, never cut inside a UTF-8 sequence.
// What gives way, in turn: the countdown's wording (its short form), then the tree's name, down
// to kTipNameChars characters, and only then the end of the text.
constexpr size_t kTipNameChars = 6;
std::string TrayTip(const ProgressFacts& facts, const Texts& texts, size_t max_bytes);
// The question page's corner: the tree, its learned share, and that the next question comes a
// studying period after this one. Empty when not studying.
std::string PageCorner(const ProgressFacts& facts, const Texts& texts, int32_t period);

// The progress window's content, read-only.
struct ProgressTable {
  struct Row {
    std::string unit;  // the question as it shows
    int32_t remaining = 0;
    StudySession::Tally session;
  };
  std::string title;
  std::string summary;                // learned share, and the session's answers
  std::vector<std::string> headings;  // unit, remaining, right, wrong
  std::vector<Row> rows;              // the tree's units in its order
};
ProgressTable BuildProgressTable(DBTeacher& database, const StudySession& session,
                                 bool studying, const Texts& texts);

}  // namespace quibrel::app
