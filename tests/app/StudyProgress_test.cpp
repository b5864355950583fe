#include "app/StudyProgress.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/Texts.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

// Texts as the English file words them, so the tests read like what the user sees.
Texts English() {
  Texts texts;
  texts.SetNarrow("progress_learned", "%1% learned");
  texts.SetNarrow("progress_next_in", "next question in %1");
  texts.SetNarrow("progress_next_now", "next question soon");
  texts.SetNarrow("progress_question_open", "question open");
  texts.SetNarrow("progress_held_back", "next question after the quiet time");
  texts.SetNarrow("progress_held_by_window", "next question when window closes");
  texts.SetNarrow("paused_until", "Paused until %1");
  texts.SetNarrow("progress_quiet_until", "quiet hours until %1");
  texts.SetNarrow("progress_next_after", "next in %1");
  texts.SetNarrow("progress_title", "Progress: %1");
  texts.SetNarrow("progress_none", "Not studying");
  texts.SetNarrow("progress_session", "this session: %1 right, %2 wrong");
  for (const char* key : {"progress_unit", "progress_left", "progress_right", "progress_wrong"})
    texts.SetNarrow(key, key);
  return texts;
}

TEST(StudyProgress, DurationsRoundUpToTheMinuteBelowAnHour) {
  const std::pair<int64_t, const char*> cases[] = {
      {-5, "0 s"},      {0, "0 s"},        {59, "59 s"},        {60, "1 min"},
      {61, "2 min"},    {3540, "59 min"},  {3599, "1 h 00 min"}, {3661, "1 h 02 min"},
      {86400, "24 h 00 min"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(DurationText(seconds), text) << seconds;
}

TEST(StudyProgress, TheTipNamesTreeShareAndNextQuestionWithinItsBytes) {
  const Texts texts = English();
  ProgressFacts facts;
  EXPECT_EQ(TrayTip(facts, texts, 63), "Quibrel");
  facts.studying = true;
  facts.tree_name = "Capitals";
  facts.learned_percent = 40;
  struct Case {
    bool open;
    int64_t next;
    bool held;
    std::string paused_until;
    std::string quiet_until;
    std::string tip;
  };
  const Case cases[] = {
      {false, 240, false, "", "", "Capitals \xC2\xB7 40% learned \xC2\xB7 next question in 4 min"},
      {false, 0, false, "", "", "Capitals \xC2\xB7 40% learned \xC2\xB7 next question soon"},
      {true, 240, false, "", "", "Capitals \xC2\xB7 40% learned \xC2\xB7 question open"},
      // Held back, the countdown is not what decides when the next question comes.
      {false, 240, true, "14:35", "", "Capitals \xC2\xB7 40% learned \xC2\xB7 Paused until 14:35"},
      {false, 240, true, "", "07:00", "Capitals \xC2\xB7 40% learned \xC2\xB7 quiet hours until 07:00"},
      {false, 240, true, "14:35", "07:00", "Capitals \xC2\xB7 40% learned \xC2\xB7 Paused until 14:35"},
      {false, 0, true, "", "",
       "Capitals \xC2\xB7 40% learned \xC2\xB7 next question after the quiet time"},
      {true, 0, true, "14:35", "", "Capitals \xC2\xB7 40% learned \xC2\xB7 question open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tip);
    facts.question_open = c.open;
    facts.seconds_to_next = c.next;
    facts.held_back = c.held;
    facts.paused_until = c.paused_until;
    facts.quiet_until = c.quiet_until;
    EXPECT_EQ(TrayTip(facts, texts, 63), c.tip);
  }
  // The Knowledge Manager holds the questions: no countdown to a question that waits for it,
  // while a pause or the quiet hours, which outlast it, still say when.
  facts.question_open = false;
  facts.seconds_to_next = 57;
  facts.held_back = false;
  facts.paused_until.clear();
  facts.quiet_until.clear();
  facts.held_by_window = true;
  EXPECT_EQ(TrayTip(facts, texts, 63),
            "Capitals \xC2\xB7 40% learned \xC2\xB7 next question when window closes");
  facts.held_back = true;
  facts.quiet_until = "07:00";
  EXPECT_EQ(TrayTip(facts, texts, 63), "Capitals \xC2\xB7 40% learned \xC2\xB7 quiet hours until 07:00");
  facts.held_by_window = false;
  facts.held_back = false;
  facts.paused_until.clear();
  facts.quiet_until.clear();
  // The question's corner says when the next one follows it; with period 0 it follows at once.
  EXPECT_EQ(PageCorner(facts, texts, 300), "Capitals \xC2\xB7 40% learned \xC2\xB7 next in 5 min");
  EXPECT_EQ(PageCorner(facts, texts, 0), "Capitals \xC2\xB7 40% learned");
  EXPECT_EQ(PageCorner(ProgressFacts{}, texts, 300), "");
  // A long name gives way to the rest, cut between characters, once the countdown has taken
  // its short form.
  facts.question_open = false;
  facts.seconds_to_next = 30;
  facts.tree_name = "Capitals of the world, part two";
  EXPECT_EQ(TrayTip(facts, texts, 63),
            "Capitals of the world, part two \xC2\xB7 40% learned \xC2\xB7 next in 30 s");
  facts.tree_name = std::string(40, 'e') + "\xC3\xA9\xC3\xA9\xC3\xA9";
  const std::string tip = TrayTip(facts, texts, 63);
  EXPECT_LE(tip.size(), 63u);
  const std::string rest = " \xC2\xB7 40% learned \xC2\xB7 next in 30 s";
  ASSERT_GT(tip.size(), rest.size());
  EXPECT_EQ(tip.substr(tip.size() - rest.size()), rest);
  EXPECT_EQ(tip.substr(0, 3), "eee");
  EXPECT_NE(tip.find("\xE2\x80\xA6 \xC2\xB7"), std::string::npos) << tip;
  for (size_t max : {0u, 5u, 20u}) {
    const std::string small = TrayTip(facts, texts, max);
    EXPECT_LE(small.size(), max);
    // Never half a character: the text stays valid UTF-8 for the tray.
    EXPECT_TRUE(small.empty() || (static_cast<unsigned char>(small.back()) & 0xC0) != 0xC0);
  }
}

// In every shipped language, whatever the tip says about the next question, a long name keeps
// its first characters and the facts stay whole, within the tray's 63 bytes.
TEST(StudyProgress, TheShippedTextsLeaveTheTipRoomForTheNameAndEveryFact) {
  const std::string localization = std::string(QUIBREL_DIST_DIR) + "/localization/";
  if (!std::filesystem::exists(localization + "French.loc"))
    GTEST_SKIP() << "languages not built: " << localization;
  testing::ProgramFolderScope scope;
  ProgressFacts facts;
  facts.studying = true;
  facts.tree_name = "\xC3\x89" + std::string(60, 'w');
  facts.learned_percent = 100;
  facts.seconds_to_next = 7500;
  struct Hold {
    bool open;
    bool held;
    bool window;
    const char* paused_until;
    const char* quiet_until;
  };
  const Hold holds[] = {{false, false, false, "", ""},     {false, true, false, "23:59", ""},
                        {false, true, false, "", "23:59"}, {false, true, false, "", ""},
                        {true, false, false, "", ""},      {false, false, true, "", ""}};
  for (const char* language : {"English", "French"}) {
    Texts texts;
    texts.LoadLanguage(localization, language);
    for (const Hold& h : holds) {
      facts.question_open = h.open;
      facts.held_back = h.held;
      facts.held_by_window = h.window;
      facts.paused_until = h.paused_until;
      facts.quiet_until = h.quiet_until;
      const std::string tip = TrayTip(facts, texts, 63);
      SCOPED_TRACE(std::string(language) + ": " + tip);
      EXPECT_LE(tip.size(), 63u);
      EXPECT_EQ(tip.rfind("\xC3\x89wwwww", 0), 0u);
      EXPECT_NE(tip.find("w\xE2\x80\xA6 \xC2\xB7 "), std::string::npos);
      const std::string learned = texts.Narrow("progress_learned");
      EXPECT_NE(tip.find(learned.substr(learned.find("%1") + 2)), std::string::npos);
      for (const char* until : {h.paused_until, h.quiet_until}) {
        if (*until) {
          EXPECT_EQ(tip.substr(tip.size() - 5), until);
        }
      }
      // The name gives way, never what the tip says about the next question.
      EXPECT_NE(tip.substr(tip.size() - 3), "\xE2\x80\xA6");
      if (h.window) {
        const std::string waits = texts.Narrow("progress_held_by_window");
        ASSERT_GT(tip.size(), waits.size());
        EXPECT_EQ(tip.substr(tip.size() - waits.size()), waits);
      }
      if (!h.held && !h.open && !h.window) {
        EXPECT_EQ(tip.substr(tip.size() - 10), "2 h 05 min");
      }
    }
  }
}

TEST(StudyProgress, SessionCountsAnswersTakesBackAndTimesTheNextQuestion) {
  StudySession session;
  session.Record(7, true);
  session.Record(7, false);
  session.Record(8, true);
  session.TakeBack(8, true);
  session.TakeBack(8, true);  // nothing left to take back
  session.TakeBack(9, false);
  EXPECT_EQ(session.Of(7).right, 1);
  EXPECT_EQ(session.Of(7).wrong, 1);
  EXPECT_EQ(session.Of(8).right, 0);
  EXPECT_EQ(session.Total().right, 1);
  EXPECT_EQ(session.Total().wrong, 1);

  // The first question comes once teaching is ready; later ones a period after the last closed.
  EXPECT_EQ(session.SecondsToNext(1000, 300), 0);
  session.QuestionOpened();
  EXPECT_TRUE(session.question_open());
  session.QuestionClosed(1000);
  EXPECT_FALSE(session.question_open());
  EXPECT_EQ(session.SecondsToNext(1000, 300), 300);
  EXPECT_EQ(session.SecondsToNext(1290, 300), 10);
  EXPECT_EQ(session.SecondsToNext(5000, 300), 0);
  EXPECT_EQ(session.SecondsToNext(1000, 0), 0);
  // A question that could not be shown moves no time.
  session.QuestionOpened();
  session.QuestionClosed(2000, false);
  EXPECT_EQ(session.SecondsToNext(1000, 300), 300);

  session.Start();
  EXPECT_EQ(session.Total().right, 0);
  EXPECT_EQ(session.Of(7).wrong, 0);
  EXPECT_EQ(session.SecondsToNext(1000, 300), 0);
}

TEST(StudyProgress, TableListsTheStudiedTreesUnitsWithTheSessionsAnswers) {
  testing::ProgramFolderScope scope;
  const std::string folder = scope.folder().str();
  std::filesystem::create_directories(folder + "knowledge/trees");
  std::filesystem::create_directories(folder + "knowledge/units");
  auto flags = std::make_shared<TeachingFlags>();
  DBTeacher database(300, folder, flags);
  KnowledgeTree tree;
  tree.name = u"Tea &amp; caf\u00e9";
  tree.default_count = 2;
  const int32_t tree_id = database.tree_list().Add(tree);
  std::vector<int32_t> ids;
  for (const char16_t* name : {u"one &lt;1&gt;", u"two"}) {
    KnowledgeUnit unit;
    unit.tree_id = tree_id;
    unit.name = name;
    unit.remaining = 2;
    ids.push_back(database.AddUnit(unit));
  }
  const Texts texts = English();
  StudySession session;
  EXPECT_EQ(BuildProgressTable(database, session, false, texts).title, "Not studying");
  EXPECT_TRUE(BuildProgressTable(database, session, false, texts).rows.empty());

  database.SelectTree(tree_id);
  database.StartTeaching();
  database.AnswerCorrect(ids[0]);
  session.Record(ids[0], true);
  session.Record(ids[1], false);
  const ProgressTable table = BuildProgressTable(database, session, true, texts);
  database.StopTeaching();
  EXPECT_EQ(table.title, "Progress: Tea & caf\xC3\xA9");
  EXPECT_EQ(table.summary, "25% learned \xC2\xB7 this session: 1 right, 1 wrong");
  EXPECT_EQ(table.headings,
            (std::vector<std::string>{"progress_unit", "progress_left", "progress_right", "progress_wrong"}));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].unit, "one <1>");
  EXPECT_EQ(table.rows[0].remaining, 1);
  EXPECT_EQ(table.rows[0].session.right, 1);
  EXPECT_EQ(table.rows[1].unit, "two");
  EXPECT_EQ(table.rows[1].remaining, 2);
  EXPECT_EQ(table.rows[1].session.wrong, 1);
}

}  // namespace
}  // namespace quibrel::app
