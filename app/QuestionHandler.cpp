#include "app/QuestionHandler.h"

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "base/TextConversion.h"

namespace quibrel::app {

namespace {
constexpr int32_t kNothingLeft = -1;
}  // namespace

QuestionHandler::QuestionHandler(TeachingFlags& flags, TeachingLocks& locks, MessageBoxes& boxes,
                                 PageWindowRunner& window, Session& session, TextLookup texts)
    : flags_(flags),
      locks_(locks),
      boxes_(boxes),
      window_(window),
      session_(session),
      texts_(std::move(texts)) {}

bool QuestionHandler::Handle() {
  // A quiet time that began while the question was on its way holds it back as well.
  if (flags_.window_open() || flags_.quiet()) return false;
  // A unit drawn just before the manager removed it is not asked: the worker draws again at once.
  const int32_t drawn = flags_.current_unit_id();
  if (drawn != kNothingLeft && !(put_off_ >= 0 && session_.StillTaught(put_off_)) && !session_.StillTaught(drawn))
    return false;
  try {
    flags_.set_window_open(true);
    flags_.set_teaching_enabled(false);
    {
      std::lock_guard<std::recursive_mutex> hold(locks_.teaching);
      const int32_t put_off = put_off_;
      put_off_ = -1;
      if (flags_.current_unit_id() == kNothingLeft) {
        NothingLeftToStudy();
      } else {
        if (put_off >= 0 && session_.StillTaught(put_off)) flags_.set_current_unit_id(put_off);
        flags_.set_page_mode(PageMode::Question);
        window_.RunModal(PageMode::Question);
      }
    }
    flags_.set_teaching_enabled(true);
    flags_.set_window_open(false);
  } catch (...) {
    // Even when the log itself cannot be written, the program goes on.
    LogErrorNoThrow(source::kMainWindow, ErrorLogPath(), kLineTaskingError, "Unknown tasking error occured");
    flags_.set_window_open(false);
  }
  return true;
}

void QuestionHandler::NothingLeftToStudy() {
  const std::string caption =
      texts_("no_more_to_study_caption") + " \"" + ToNarrow(session_.TaughtTreeName()) + "\"";
  boxes_.Show(caption, texts_("no_more_to_study_message"), BoxButtons::Ok, BoxIcon::Information);
  session_.StopTeaching();
  flags_.set_education_running(false);
  // The last question's window kept its web engine for a next one that will not come.
  window_.ReleaseKept();
}

}  // namespace quibrel::app
