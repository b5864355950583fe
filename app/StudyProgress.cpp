#include "app/StudyProgress.h"

#include <algorithm>

#include "app/Texts.h"
#include "base/TextConversion.h"
#include "html/PageText.h"
#include "store/DBTeacher.h"

namespace quibrel::app {
namespace {

// The pattern with "%1", "%2"... replaced by the arguments; other text kept as it is.
std::string Fill(const std::string& pattern, const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '9' && static_cast<size_t>(pattern[i + 1] - '1') < args.size()) {
      out += args[static_cast<size_t>(pattern[i + 1] - '1')];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// At most `bytes` bytes of `text`, cut on a character boundary, with "…" when cut.
std::string Shorten(const std::string& text, size_t bytes) {
  static const std::string kEllipsis = "\xE2\x80\xA6";
  if (text.size() <= bytes) return text;
  if (bytes < kEllipsis.size()) return {};
  size_t end = bytes - kEllipsis.size();
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + kEllipsis;
}

// `short_form`: the countdown in fewer words, for a tip that would not fit otherwise.
std::string NextQuestionText(const ProgressFacts& facts, const Texts& texts, bool short_form) {
  if (facts.question_open) return texts.Narrow("progress_question_open");
  // A countdown that runs on through a pause would promise a question that will not come.
  if (!facts.paused_until.empty()) return Fill(texts.Narrow("paused_until"), {facts.paused_until});
  if (facts.held_back && !facts.quiet_until.empty())
    return Fill(texts.Narrow("progress_quiet_until"), {facts.quiet_until});
  if (facts.held_back) return texts.Narrow("progress_held_back");
  if (facts.held_by_window) return texts.Narrow("progress_held_by_window");
  if (facts.seconds_to_next <= 0) return texts.Narrow("progress_next_now");
  return Fill(texts.Narrow(short_form ? "progress_next_after" : "progress_next_in"),
              {DurationText(facts.seconds_to_next)});
}

// The first `chars` characters of `text`, with "…" when that cuts it.
std::string FirstChars(const std::string& text, size_t chars) {
  size_t end = 0;
  for (size_t seen = 0; end < text.size(); ++seen) {
    if (seen == chars) return text.substr(0, end) + "\xE2\x80\xA6";
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text;
}

std::string Learned(const ProgressFacts& facts, const Texts& texts) {
  return Fill(texts.Narrow("progress_learned"), {std::to_string(facts.learned_percent)});
}

std::string AsShown(const std::u16string& stored) { return ToNarrow(html::Shown(stored)); }

}  // namespace

void StudySession::Start() { *this = StudySession(); }

void StudySession::Record(int32_t unit_id, bool correct) {
  Tally& unit = units_[unit_id];
  ++(correct ? unit.right : unit.wrong);
  ++(correct ? total_.right : total_.wrong);
}

void StudySession::TakeBack(int32_t unit_id, bool correct) {
  auto found = units_.find(unit_id);
  if (found == units_.end()) return;
  int32_t& count = correct ? found->second.right : found->second.wrong;
  if (count == 0) return;
  --count;
  --(correct ? total_.right : total_.wrong);
}

StudySession::Tally StudySession::Of(int32_t unit_id) const {
  auto found = units_.find(unit_id);
  return found == units_.end() ? Tally{} : found->second;
}

void StudySession::QuestionOpened() { question_open_ = true; }

void StudySession::QuestionClosed(std::time_t now, bool shown) {
  question_open_ = false;
  if (!shown) return;
  closed_once_ = true;
  last_closed_ = now;
}

int64_t StudySession::SecondsToNext(std::time_t now, int32_t period) const {
  if (!closed_once_ || period <= 0) return 0;
  const int64_t due = static_cast<int64_t>(last_closed_) + period;
  return std::max<int64_t>(0, due - static_cast<int64_t>(now));
}

ProgressFacts CurrentProgress(DBTeacher& database, const StudySession& session, bool studying,
                              std::time_t now) {
  ProgressFacts facts;
  // The taught tree, not the selected one: the manager may have another selected meanwhile.
  const KnowledgeTree* taught = studying ? database.TaughtTree() : nullptr;
  if (!taught) return facts;
  const KnowledgeTree& tree = *taught;
  facts.studying = true;
  facts.tree_name = AsShown(tree.name);
  facts.learned_percent = tree.LearnedPercent();
  facts.question_open = session.question_open();
  facts.seconds_to_next = session.SecondsToNext(now, database.period());
  facts.session = session.Total();
  return facts;
}

std::string DurationText(int64_t seconds) {
  if (seconds < 60) return std::to_string(std::max<int64_t>(seconds, 0)) + " s";
  const int64_t minutes = (seconds + 59) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const int64_t rest = minutes % 60;
  return std::to_string(minutes / 60) + " h " + (rest < 10 ? "0" : "") + std::to_string(rest) +
         " min";
}

std::string ClockText(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  char text[16];
  return std::strftime(text, sizeof text, "%H:%M", &local) > 0 ? text : "";
}

std::string TrayTip(const ProgressFacts& facts, const Texts& texts, size_t max_bytes) {
  if (!facts.studying) return "Quibrel";
  const std::string& name = facts.tree_name;
  const std::string learned = " \xC2\xB7 " + Learned(facts, texts) + " \xC2\xB7 ";
  const std::string tail = learned + NextQuestionText(facts, texts, false);
  if (name.size() + tail.size() <= max_bytes) return name + tail;
  const std::string short_tail = learned + NextQuestionText(facts, texts, true);
  if (name.size() + short_tail.size() <= max_bytes) return name + short_tail;
  const std::string least_name = FirstChars(name, kTipNameChars);
  if (least_name.size() + short_tail.size() > max_bytes)
    return Shorten(least_name + short_tail, max_bytes);
  return Shorten(name, max_bytes - short_tail.size()) + short_tail;
}

std::string PageCorner(const ProgressFacts& facts, const Texts& texts, int32_t period) {
  if (!facts.studying) return {};
  std::string corner = facts.tree_name + " \xC2\xB7 " + Learned(facts, texts);
  if (period > 0)
    corner += " \xC2\xB7 " + Fill(texts.Narrow("progress_next_after"), {DurationText(period)});
  return corner;
}

ProgressTable BuildProgressTable(DBTeacher& database, const StudySession& session, bool studying,
                                 const Texts& texts) {
  ProgressTable table;
  const ProgressFacts facts = CurrentProgress(database, session, studying, 0);
  table.headings = {texts.Narrow("progress_unit"), texts.Narrow("progress_left"),
                    texts.Narrow("progress_right"), texts.Narrow("progress_wrong")};
  if (!facts.studying) {
    table.title = texts.Narrow("progress_none");
    return table;
  }
  table.title = Fill(texts.Narrow("progress_title"), {facts.tree_name});
  table.summary = Learned(facts, texts) + " \xC2\xB7 " +
                  Fill(texts.Narrow("progress_session"),
                       {std::to_string(facts.session.right), std::to_string(facts.session.wrong)});
  const UnitList& units = database.unit_list();
  table.rows.reserve(units.Count());
  for (uint32_t i = 0; i < units.Count(); ++i) {
    const KnowledgeUnit& unit = units[i];
    table.rows.push_back({AsShown(unit.name), unit.remaining, session.Of(unit.id)});
  }
  return table;
}

}  // namespace quibrel::app
