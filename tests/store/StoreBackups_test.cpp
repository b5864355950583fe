/*
 * Tests the store's backup copies: the rotation rule that picks which dated copies to keep, the
 * exact copy-name format, and taking, listing, pruning and restoring copies of a real store on
 * disk. The fixture builds a one-tree store in a temporary program folder and points a
 * StoreBackups at its knowledge folder. The tests then drive TakeIfChanged, Take, Prune, Restore
 * and ListWithVerdicts against it with fixed clock values. Damage is made by patching the store's
 * units file, and every refused operation is checked to leave the store as it was.
 */
#include "store/StoreBackups.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "base/Errors.h"
#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "store/StoreCheck.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

// Turns a bare time such as "2026-12-15-080000" into a BackupTime by prefixing the routine-copy
// name and parsing it. A text that fails to parse fails the test but still returns whatever time
// the entry holds.
BackupTime At(const char* text) {
  BackupEntry e;
  EXPECT_TRUE(ParseBackupName(std::string("knowledge-") + text, &e)) << text;
  return e.time;
}

// Which copies the rule keeps: the copies as names' times (a trailing "!" marks a damaged copy),
// then the kept ones.
struct Rotation {
  const char* name;
  std::vector<const char*> copies;
  std::vector<const char*> kept;
};

// Each case feeds the copies' times and soundness flags to KeptBackups and compares the kept names
// as sets, so the expected lists may be in any order, as in the "eight days" case where the weekly
// copy is listed last.
TEST(KeptBackups, DailyThenWeekly) {
  // 2026-12-14 is a Monday.
  const Rotation cases[] = {
      {"none", {}, {}},
      {"several a day: the newest of each day, never a second copy of a kept day as weekly",
       {"2026-12-15-080000", "2026-12-15-200000", "2026-12-16-090000", "2026-12-16-100000"},
       {"2026-12-15-200000", "2026-12-16-100000"}},
      {"several a day on eight days: the weekly copy is the older week's newest, not the oldest day's second",
       {"2026-12-03-090000", "2026-12-03-180000", "2026-12-08-080000", "2026-12-08-200000", "2026-12-09-100000",
        "2026-12-10-100000", "2026-12-11-100000", "2026-12-12-100000", "2026-12-13-100000", "2026-12-14-080000",
        "2026-12-14-100000"},
       {"2026-12-03-180000", "2026-12-08-200000", "2026-12-09-100000", "2026-12-10-100000", "2026-12-11-100000",
        "2026-12-12-100000", "2026-12-13-100000", "2026-12-14-100000"}},
      {"damaged copies every day never push out the newest sound one",
       {"2026-12-01-100000", "2026-12-08-100000!", "2026-12-09-100000!", "2026-12-10-100000!", "2026-12-11-100000!",
        "2026-12-12-100000!", "2026-12-13-100000!", "2026-12-14-100000!", "2026-12-14-120000!"},
       {"2026-12-01-100000", "2026-12-08-100000!", "2026-12-09-100000!", "2026-12-10-100000!", "2026-12-11-100000!",
        "2026-12-12-100000!", "2026-12-13-100000!", "2026-12-14-120000!"}},
      {"a damaged copy newer on the same day keeps the day's sound copy beside it",
       {"2026-12-14-080000", "2026-12-14-090000", "2026-12-14-100000!"},
       {"2026-12-14-090000", "2026-12-14-100000!"}},
      {"sound copies rotate among themselves around damaged ones",
       {"2026-11-02-100000", "2026-11-03-100000!", "2026-11-09-100000", "2026-11-16-100000", "2026-11-23-100000",
        "2026-11-30-100000", "2026-12-08-100000", "2026-12-09-100000", "2026-12-10-100000", "2026-12-11-100000",
        "2026-12-12-100000", "2026-12-13-100000", "2026-12-14-100000"},
       {"2026-11-03-100000!", "2026-11-09-100000", "2026-11-16-100000", "2026-11-23-100000", "2026-11-30-100000",
        "2026-12-08-100000", "2026-12-09-100000", "2026-12-10-100000", "2026-12-11-100000", "2026-12-12-100000",
        "2026-12-13-100000", "2026-12-14-100000"}},
      {"an extra copy of a day inside the daily window goes",
       {"2026-12-08-100000", "2026-12-09-100000", "2026-12-10-100000", "2026-12-11-100000", "2026-12-11-110000",
        "2026-12-12-100000", "2026-12-13-100000", "2026-12-14-100000"},
       {"2026-12-08-100000", "2026-12-09-100000", "2026-12-10-100000", "2026-12-11-110000", "2026-12-12-100000",
        "2026-12-13-100000", "2026-12-14-100000"}},
      {"eight days: the oldest day's copy is the newest of its week, kept weekly",
       {"2026-12-07-100000", "2026-12-08-100000", "2026-12-09-100000", "2026-12-10-100000", "2026-12-11-100000",
        "2026-12-12-100000", "2026-12-13-100000", "2026-12-14-100000"},
       {"2026-12-08-100000", "2026-12-09-100000", "2026-12-10-100000", "2026-12-11-100000", "2026-12-12-100000",
        "2026-12-13-100000", "2026-12-14-100000", "2026-12-07-100000"}},
      {"a day left over in a week already kept weekly goes",
       {"2026-12-05-100000", "2026-12-06-100000", "2026-12-08-100000", "2026-12-09-100000", "2026-12-10-100000",
        "2026-12-11-100000", "2026-12-12-100000", "2026-12-13-100000", "2026-12-14-100000"},
       {"2026-12-08-100000", "2026-12-09-100000", "2026-12-10-100000", "2026-12-11-100000", "2026-12-12-100000",
        "2026-12-13-100000", "2026-12-14-100000", "2026-12-06-100000"}},
      {"four weeks beyond the days, the fifth goes",
       {"2026-10-26-100000", "2026-11-02-100000", "2026-11-09-100000", "2026-11-16-100000", "2026-11-23-100000",
        "2026-12-08-100000", "2026-12-09-100000", "2026-12-10-100000", "2026-12-11-100000", "2026-12-12-100000",
        "2026-12-13-100000", "2026-12-14-100000"},
       {"2026-11-02-100000", "2026-11-09-100000", "2026-11-16-100000", "2026-11-23-100000", "2026-12-08-100000",
        "2026-12-09-100000", "2026-12-10-100000", "2026-12-11-100000", "2026-12-12-100000", "2026-12-13-100000",
        "2026-12-14-100000"}},
      {"a week runs Monday to Sunday across a year's end",
       {"2026-12-28-100000", "2026-12-29-100000", "2026-12-30-100000", "2026-12-31-100000", "2027-01-01-100000",
        "2027-01-02-100000", "2027-01-03-100000", "2027-01-04-100000", "2026-12-27-100000", "2026-12-26-100000"},
       {"2026-12-29-100000", "2026-12-30-100000", "2026-12-31-100000", "2027-01-01-100000", "2027-01-02-100000",
        "2027-01-03-100000", "2027-01-04-100000", "2026-12-28-100000", "2026-12-27-100000"}},
      {"months away: the latest copies stay", {"2025-01-01-000000", "2025-01-02-000000"},
       {"2025-01-01-000000", "2025-01-02-000000"}},
      {"leap day", {"2028-02-29-235959", "2028-03-01-000000"}, {"2028-02-29-235959", "2028-03-01-000000"}},
  };
  for (const Rotation& c : cases) {
    std::vector<BackupTime> times;
    std::vector<bool> sound;
    // Takes a copy of each string on purpose, since substr below needs an owned string.
    for (const std::string t : c.copies) {
      sound.push_back(t.back() != '!');
      // The first 17 characters are exactly the time, for example "2026-12-14-100000!" becomes
      // "2026-12-14-100000", so the damage mark never reaches the parser.
      times.push_back(At(t.substr(0, 17).c_str()));
    }
    const std::vector<bool> keep = KeptBackups(times, sound);
    std::set<std::string> kept, expected(c.kept.begin(), c.kept.end());
    // keep has one flag per input time, in input order, so index i maps straight back to the
    // case's copy string, mark included.
    for (size_t i = 0; i < times.size(); ++i)
      if (keep[i]) kept.insert(c.copies[i]);
    EXPECT_EQ(kept, expected) << c.name;
  }
}

// A backup name is "knowledge-" or "knowledge-before-repair-" followed by a full YYYY-MM-DD-HHMMSS
// time. The bad list checks too short and too long times, impossible dates such as 02-30, an hour
// of 24, a path around the name, a capital K, a non-digit, a sign in the year, and the empty
// string.
TEST(BackupNames, OnlyExactNamesAreBackups) {
  BackupEntry e;
  EXPECT_TRUE(ParseBackupName("knowledge-2026-12-15-112233", &e));
  EXPECT_FALSE(e.before_repair);
  EXPECT_TRUE(ParseBackupName("knowledge-before-repair-2026-12-15-112233", &e));
  EXPECT_TRUE(e.before_repair);
  // BackupName rebuilds the routine name from the parsed time, so parsing and naming round-trip.
  EXPECT_EQ(BackupName(e.time, false), "knowledge-2026-12-15-112233");
  for (const char* bad : {"knowledge-", "knowledge-2026-12-15-11223", "knowledge-2026-12-15-1122334",
                          "knowledge-2026-13-15-112233", "knowledge-2026-02-30-112233", "knowledge-2026-12-15-246000",
                          "../knowledge-2026-12-15-112233", "knowledge-2026-12-15-112233/..", "Knowledge-2026-12-15-112233",
                          "knowledge-2026-12-15-11223x", "knowledge-+026-12-15-112233", ""})
    EXPECT_FALSE(ParseBackupName(bad, &e)) << bad;
}

// Each test starts with a store holding one tree named "first" with one unit, inside its own
// program folder.
class StoreBackupsTest : public ::testing::Test {
 protected:
  StoreBackupsTest() {
    // The store's trees and units folders must exist before DBTeacher opens the root.
    std::filesystem::create_directories(root_ + "knowledge/trees");
    std::filesystem::create_directories(root_ + "knowledge/units");
    AddTree(u"first");
  }
  void AddTree(const std::u16string& name) {
    // Opens its own DBTeacher for each call, so every added tree goes through the store on disk
    // rather than through shared state.
    DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
    KnowledgeTree tree;
    tree.name = name;
    db.tree_list().Add(tree);
    KnowledgeUnit unit;
    unit.tree_id = tree.id;
    db.AddUnit(unit);
  }
  std::vector<std::string> TreeNames() {
    // A fresh DBTeacher reads the store as it stands now, which is what lets the tests see the
    // effect of a Restore that swapped the folder.
    DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
    std::vector<std::string> names;
    for (uint32_t i = 0; i < db.tree_list().Count(); ++i) names.push_back(ToNarrow(db.tree_list()[i].name));
    return names;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (auto& e : backups_.List()) names.push_back(e.name);
    return names;
  }

  // Members are set up in declaration order: root_ reads scope_'s folder and backups_ reads root_,
  // so these lines must keep this order.
  testing::ProgramFolderScope scope_;
  std::string root_ = scope_.folder().str();
  StoreBackups backups_{root_ + "knowledge"};
  // A fixed clock value keeps copy names and day boundaries the same on every run. Tests step it
  // by 60 seconds or by 86400 for a day.
  std::time_t now_ = 1800000000;
};

TEST_F(StoreBackupsTest, TakenOnlyWhenChangedAndRestoredWhole) {
  const std::string first = backups_.TakeIfChanged(now_);
  ASSERT_FALSE(first.empty());
  // An empty name means no copy was taken.
  EXPECT_EQ(backups_.TakeIfChanged(now_ + 60), "") << "nothing changed";
  EXPECT_EQ(testing::FileBytes(backups_.backups_folder() + "/" + first + "/units/fs"),
            testing::FileBytes(root_ + "knowledge/units/fs"));

  AddTree(u"second");
  // The next day: a second copy of one day would replace the first.
  const std::string second = backups_.TakeIfChanged(now_ + 86400);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(Names(), (std::vector<std::string>{first, second}));

  AddTree(u"third");
  // Restore returns the name of the copy it made of the store it replaced. The restored store must
  // hold only "first" and pass the store check.
  const std::string saved = backups_.Restore(first, now_ + 86400 + 60);
  EXPECT_EQ(TreeNames(), std::vector<std::string>{"first"});
  EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{});
  // The replaced store is itself a copy now, and restoring it brings "third" back.
  EXPECT_EQ(Names(), (std::vector<std::string>{first, second, saved}));
  backups_.Restore(saved, now_ + 86400 + 120);
  EXPECT_EQ(TreeNames(), (std::vector<std::string>{"first", "second", "third"}));
  // No staging folder from the restore is left beside the store.
  EXPECT_FALSE(std::filesystem::exists(root_ + ".knowledge-restore"));
}

TEST_F(StoreBackupsTest, DamagedCopiesAreMarkedAndKeptBesideTheNewestSoundOne) {
  const std::string good = backups_.TakeIfChanged(now_);
  ASSERT_FALSE(good.empty());
  // These two writes put the units file into a state that the store check reports as unsound, as
  // the verdict asserts below confirm.
  testing::PatchI32(root_ + "knowledge/units/fs", 8, 1 << 30);
  testing::PatchI32(root_ + "knowledge/units/fs", 12, 1000);
  // TakeIfChanged still copies a damaged store. Its soundness is recorded as a verdict rather than
  // refusing the copy.
  const std::string damaged = backups_.TakeIfChanged(now_ + 60);
  ASSERT_FALSE(damaged.empty()) << "a damaged store is still copied";
  // A damaged copy on each of the next nine days: by days alone they would push the good one out.
  for (int day = 1; day <= 9; ++day) backups_.Take(now_ + day * 86400);
  // After pruning, the one sound copy is the oldest and sorts first, followed by at least seven
  // damaged daily copies: 1 + 7 gives the lower bound of 8.
  backups_.Prune();
  std::vector<BackupEntry> list = backups_.ListWithVerdicts();
  ASSERT_GE(list.size(), 8u);
  EXPECT_EQ(list.front().name, good);
  EXPECT_TRUE(list.front().verdict.sound);
  EXPECT_EQ(list.front().verdict.trees, 1u);
  EXPECT_EQ(list.front().verdict.units, 1u);
  for (size_t i = 1; i < list.size(); ++i) EXPECT_FALSE(list[i].verdict.sound) << list[i].name;

  // A copy without a verdict (an older program's) is checked once and noted.
  const std::string note = backups_.backups_folder() + "/" + good + "/" + kBackupVerdictFile;
  // The verdict note holds the word "sound" and the tree and unit counts, here 1 and 1.
  EXPECT_EQ(testing::FileBytes(note), "sound 1 1\n");
  std::filesystem::remove(note);
  // Listing with verdicts rechecks a copy whose note is gone and writes the note back with the
  // same text.
  EXPECT_TRUE(backups_.ListWithVerdicts().front().verdict.sound);
  EXPECT_EQ(testing::FileBytes(note), "sound 1 1\n");

  backups_.Restore(good, now_ + 20 * 86400);
  EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{});
  // The verdict note belongs to the copy's folder and must not be carried into the restored store.
  EXPECT_FALSE(std::filesystem::exists(root_ + "knowledge/" + kBackupVerdictFile)) << "the note stays with the copy";
}

TEST_F(StoreBackupsTest, NoCopyOfAnEmptyStoreNorOfAHalfImport) {
  testing::TempFolder empty;
  std::filesystem::create_directories(empty / "knowledge/trees");
  std::filesystem::create_directories(empty / "knowledge/units");
  { DBTeacher db(0, empty.str(), std::make_shared<TeachingFlags>()); }
  StoreBackups fresh(empty / "knowledge");
  std::string why;
  // The optional second argument receives the reason no copy was taken.
  EXPECT_EQ(fresh.TakeIfChanged(now_, &why), "");
  EXPECT_EQ(why, "the store is empty");
  // The backups folder may exist, but it must hold nothing.
  EXPECT_FALSE(std::filesystem::exists(empty / "backups") && !std::filesystem::is_empty(empty / "backups"));

  // An intent file in the store marks an import that did not finish, and TakeIfChanged refuses to
  // copy the store while it is there.
  scope_.folder().Write("knowledge/intent", "QINT");
  EXPECT_EQ(backups_.TakeIfChanged(now_, &why), "");
  EXPECT_NE(why.find("interrupted import"), std::string::npos) << why;
  EXPECT_TRUE(backups_.List().empty());
}

TEST_F(StoreBackupsTest, CopiesKeepLockFilesOutAndLockFilesSurviveARestore) {
  scope_.folder().Write("knowledge/treeslock", "");
  // The lock file's inode is recorded so it can be compared after the restore.
  struct stat before {};
  ::stat((root_ + "knowledge/treeslock").c_str(), &before);
  const std::string name = backups_.Take(now_);
  EXPECT_FALSE(std::filesystem::exists(backups_.backups_folder() + "/" + name + "/treeslock"));
  backups_.Restore(name, now_ + 1);
  struct stat after {};
  ASSERT_EQ(::stat((root_ + "knowledge/treeslock").c_str(), &after), 0);
  // The same inode shows the restore left the existing lock file in place rather than removing it
  // or bringing in another.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(StoreBackupsTest, TwoCopiesInOneSecondGetTwoNames) {
  // Both copies use the same second. The second name must still differ, and List shows both in the
  // order they were taken.
  const std::string a = backups_.Take(now_), b = backups_.Take(now_);
  EXPECT_NE(a, b);
  EXPECT_EQ(Names(), (std::vector<std::string>{a, b}));
}

TEST_F(StoreBackupsTest, PruneLeavesRepairCopiesAndStrangersAlone) {
  for (int day = 0; day < 12; ++day) backups_.Take(now_ + day * 86400);
  // A before-repair copy a year older than every routine copy, which sorts first in List.
  backups_.CopyBeforeRepair(now_ - 365 * 86400);
  scope_.folder().Write("backups/notes.txt", "mine");
  // Names that fail to parse or are not plain folders, including a validly named symlink to "/",
  // are strangers. Prune must leave them untouched and must not follow the symlink.
  scope_.folder().Write("backups/knowledge-2026-99-99-999999/x", "mine");
  std::filesystem::create_directory_symlink("/", root_ + "backups/knowledge-2020-01-01-000000");
  // What copies cut off by a kill leave: an old one goes, a fresh one may be in progress.
  scope_.folder().Write("backups/.knowledge-2020-01-01-000000.part/trees/fs", "x");
  scope_.folder().Write("backups/.knowledge-2020-01-02-000000.part/trees/fs", "x");
  // Setting the time two hours back makes this partial copy count as abandoned. The other partial
  // copy is fresh and is treated as possibly still being written.
  std::filesystem::last_write_time(root_ + "backups/.knowledge-2020-01-01-000000.part",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  const std::vector<std::string> removed = backups_.Prune();
  EXPECT_FALSE(std::filesystem::exists(root_ + "backups/.knowledge-2020-01-01-000000.part"));
  EXPECT_TRUE(std::filesystem::exists(root_ + "backups/.knowledge-2020-01-02-000000.part"));
  size_t routine = 0;
  for (auto& e : backups_.List()) routine += e.before_repair ? 0 : 1;
  // Every routine copy is either kept or named in Prune's result. The before-repair copy counts in
  // neither.
  EXPECT_EQ(routine + removed.size(), 12u);
  EXPECT_EQ(routine, 7u + 2u) << "12 consecutive days span two older weeks";
  EXPECT_TRUE(backups_.List().front().before_repair);
  EXPECT_EQ(scope_.folder().Read("backups/notes.txt"), "mine");
  EXPECT_EQ(scope_.folder().Read("backups/knowledge-2026-99-99-999999/x"), "mine");
  EXPECT_TRUE(std::filesystem::is_symlink(root_ + "backups/knowledge-2020-01-01-000000"));
  // Strangers returns the names sorted, whatever kind of entry they are.
  EXPECT_EQ(backups_.Strangers(),
            (std::vector<std::string>{"knowledge-2020-01-01-000000", "knowledge-2026-99-99-999999", "notes.txt"}));
}

TEST_F(StoreBackupsTest, BadRestoresChangeNothing) {
  const std::string good = backups_.Take(now_);
  AddTree(u"later");
  const std::string damaged = backups_.Take(now_ + 10);
  // The damage is made in the copy after it was taken, so its stored verdict differs from what a
  // fresh check now finds.
  testing::PatchI32(backups_.backups_folder() + "/" + damaged + "/units/fs", 8, 1 << 30);
  testing::PatchI32(backups_.backups_folder() + "/" + damaged + "/units/fs", 12, 1000);
  // A validly named symlink that points back at the store itself must not be restorable.
  std::filesystem::create_directory_symlink(root_ + "knowledge", root_ + "backups/knowledge-2020-01-01-000000");
  const struct {
    std::string name;
    const char* message;
  } cases[] = {
      {"../knowledge", "There is no backup named"},
      {"../backups/" + good, "There is no backup named"},
      {backups_.backups_folder() + "/" + good, "There is no backup named"},
      {good + "/", "There is no backup named"},
      {"knowledge-2020-01-01-000000", "There is no backup named"},
      {"", "There is no backup named"},
      {damaged, "is damaged and was not restored"},
  };
  // Each case must throw an ErrorMessage carrying the expected text, and afterwards the store must
  // still hold exactly "first" and "later".
  for (const auto& c : cases) {
    try {
      backups_.Restore(c.name, now_ + 20);
      ADD_FAILURE() << c.name << " was restored";
    } catch (const ErrorMessage& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_EQ(TreeNames(), (std::vector<std::string>{"first", "later"})) << c.name;
  }
  // The only listed copies are good and damaged. The symlink is not listed, and no refused restore
  // saved the current store first.
  EXPECT_EQ(Names().size(), 2u) << "a refused restore takes no copy";
  // The refusal of a damaged copy is written to the program log as well as thrown.
  EXPECT_NE(scope_.Log().find("is damaged and was not restored"), std::string::npos);
}

}  // namespace
}  // namespace quibrel
