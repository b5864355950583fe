// The trainer's sync over a real store, with the folder's notices and the delays played by hand:
// this program's writes and answers reach its journal, another computer's changes reach the
// store (never while a window is open), and a bad folder is told once.

#include "app/TrainerSync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "sync/Journal.h"
#include "sync/StoreReplica.h"
#include "teaching/TeachingFlags.h"
#include "tests/support/TempFolder.h"
#include "tests/sync/SyncSide.h"

namespace quibrel::app {
namespace {

namespace fs = std::filesystem;

class FakeWakeups : public SyncWakeups {
 public:
  // Refuses anything that is not an existing directory; otherwise it keeps the folder and the
  // callback that Changed later calls.
  bool Watch(const std::string& folder, std::function<void(const std::string&)> changed) override {
    if (!fs::is_directory(folder)) return false;
    watched = folder;
    changed_ = std::move(changed);
    return true;
  }
  void Unwatch() override {
    watched.clear();
    changed_ = nullptr;
  }
  // Only the latest delay is kept: a new After replaces the waiting callback and its length, which
  // the tests read back through delay.
  void After(unsigned ms, std::function<void()> due) override {
    delay = ms;
    due_ = std::move(due);
  }
  void Cancel() override { due_ = nullptr; }

  bool pending() const { return due_ != nullptr; }
  // Runs the waiting delay, as the main loop would once it has passed.
  void Fire() {
    ASSERT_TRUE(pending());
    // The callback is moved out and cleared before it runs, so a delay it schedules for itself
    // survives instead of being wiped.
    auto due = std::move(due_);
    due_ = nullptr;
    due();
  }
  void Changed(const std::string& name) {
    // Notices that arrive after Unwatch, or before any Watch, go nowhere.
    if (changed_) changed_(name);
  }

  std::string watched;
  unsigned delay = 0;

 private:
  std::function<void(const std::string&)> changed_;
  std::function<void()> due_;
};

// Another computer, merged from the command line.
using quibrel::testing::SyncSide;

class TrainerSyncTest : public ::testing::Test {
 protected:
  // Each test gets a program folder with the knowledge folders and an empty shared folder; sync is
  // started later, per test, by StartSync.
  TrainerSyncTest() : folder_(program_.folder().str()), sync_folder_(folder_ + "shared") {
    fs::create_directories(folder_ + "knowledge/trees");
    fs::create_directories(folder_ + "knowledge/units");
    fs::create_directories(sync_folder_);
    database_ = std::make_unique<DBTeacher>(60, folder_, flags_);
  }
  // The sync is destroyed before the database it was built on.
  ~TrainerSyncTest() override { sync_.reset(); }

  void WriteSettings(const std::string& folder) {
    // An empty folder still writes the Sync folder name, followed by an empty value line, which
    // starts sync switched off.
    std::ofstream(folder_ + "Quibrel.cini", std::ios::binary) << "Timeout\r\n300\r\nSync folder\r\n" << folder << "\r\n";
  }
  void StartSync(const std::string& folder) {
    WriteSettings(folder);
    // Replaces any earlier sync, so one test can start over with a new folder. The window check
    // reads window_open_ on each call, letting a test open and close the window between delays.
    sync_ = std::make_unique<TrainerSync>(
        *database_, *flags_, wakeups_,
        TrainerSync::Options{folder_, folder_ + "Quibrel.cini", u"desk", [this] { return window_open_; }});
    sync_->Start();
  }
  int32_t AddTree(const std::u16string& name, std::vector<std::u16string> units) {
    KnowledgeTree tree;
    tree.name = name;
    tree.default_count = 3;
    const int32_t id = database_->tree_list().Add(tree);
    // The tree is selected before its units are added and is left selected, so unit_list holds its
    // units afterwards.
    database_->SelectTree(id);
    for (const std::u16string& u : units) {
      KnowledgeUnit unit;
      unit.tree_id = id;
      unit.name = u;
      unit.remaining = 3;
      database_->AddUnit(unit);
    }
    return id;
  }
  // Only valid once sync_ exists, because the file name comes from its device.
  std::string OwnJournal() const { return sync_folder_ + "/" + JournalFileName(sync_->status().device); }
  int64_t Size(const std::string& path) const {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // -1 marks a file that is missing or unreadable, so a journal not yet written compares as
    // smaller than any real one.
    return ec ? -1 : static_cast<int64_t>(size);
  }
  size_t Records() {
    const std::string log = program_.Log();
    size_t n = 0;
    // Counts the occurrences of "TrainerSync" in the log; the bad-folder test compares this count
    // before and after each case.
    for (size_t at = log.find("TrainerSync"); at != std::string::npos; at = log.find("TrainerSync", at + 1)) ++n;
    return n;
  }

  testing::ProgramFolderScope program_;
  std::string folder_, sync_folder_;
  std::shared_ptr<TeachingFlags> flags_ = std::make_shared<TeachingFlags>();
  std::unique_ptr<DBTeacher> database_;
  FakeWakeups wakeups_;
  bool window_open_ = false;
  std::unique_ptr<TrainerSync> sync_;
};

// With an empty folder, an edit must still leave no delay, no watch, nothing in the shared folder
// and no file with "sync" in its name in the program folder.
TEST_F(TrainerSyncTest, WithoutAFolderNothingWatchesWakesOrIsWritten) {
  StartSync("");
  AddTree(u"capitals", {u"France"});
  EXPECT_FALSE(sync_->enabled());
  EXPECT_FALSE(wakeups_.pending());
  EXPECT_TRUE(wakeups_.watched.empty());
  EXPECT_TRUE(fs::is_empty(sync_folder_));
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_EQ(entry.path().filename().string().find("sync"), std::string::npos) << entry.path();
}

TEST_F(TrainerSyncTest, OwnWritesAndAnswersReachTheJournalAndBothComputersAnswersCount) {
  StartSync(sync_folder_);
  ASSERT_TRUE(sync_->enabled());
  // Start only schedules the first delay; the folder is watched once that delay fires.
  EXPECT_EQ(wakeups_.delay, TrainerSync::kStartMs);
  wakeups_.Fire();
  EXPECT_EQ(wakeups_.watched, sync_folder_);

  // A burst of edits is one merge, due a moment after its first write.
  AddTree(u"capitals", {u"France", u"Peru"});
  ASSERT_TRUE(wakeups_.pending());
  EXPECT_EQ(wakeups_.delay, TrainerSync::kGatherMs);
  wakeups_.Fire();
  EXPECT_FALSE(wakeups_.pending()) << "the merge's own write wakes nothing";
  ASSERT_GT(Size(OwnJournal()), 0);

  // A second store in its own folder merges through the same shared folder, playing the other
  // computer.
  SyncSide laptop(folder_ + "laptop/", sync_folder_, u"laptop", 0xB);
  laptop.Sync();
  ASSERT_EQ(laptop.store->tree_list().Count(), 1u);
  EXPECT_EQ(laptop.store->TreeUnits(0).size(), 2u);

  // An answer goes out as it is given, without a merge.
  const int32_t france = database_->unit_list()[0].id;
  const int64_t before = Size(OwnJournal());
  database_->AnswerCorrect(france);
  EXPECT_GT(Size(OwnJournal()), before);
  EXPECT_FALSE(wakeups_.pending());

  // The laptop answered the same unit meanwhile: both answers count on both computers.
  KnowledgeUnit other = laptop.Unit(u"France");
  other.remaining -= 1;
  laptop.store->units().Update(other);
  ASSERT_TRUE(laptop.engine->RecordAnswer(other.id, true));
  laptop.Sync();
  // France starts at 3 and each computer takes one off. The laptop sees 3 - 1 - 1 = 1 only because
  // the desk's answer came through the journal.
  EXPECT_EQ(laptop.Unit(u"France").remaining, 1);

  // A notice naming the journal the laptop merges into schedules a merge, and firing the delay
  // runs it.
  wakeups_.Changed(JournalFileName(0xB));
  wakeups_.Fire();
  // Selecting the tree again makes unit_list show the merged remaining count.
  database_->SelectTree(database_->tree_list()[0].id);
  EXPECT_EQ(database_->unit_list().ById(france).remaining, 1);
}

// Teaching is running on the tree before the laptop edits Peru and adds Chile, so the merge must
// reach the units being taught and keep teaching on.
TEST_F(TrainerSyncTest, AForeignChangeWaitsForTheWindowThenReachesTheTaughtLists) {
  StartSync(sync_folder_);
  // The first delay starts watching; the second, after AddTree, merges the new tree out so the
  // laptop can read it.
  wakeups_.Fire();
  const int32_t tree = AddTree(u"capitals", {u"France", u"Peru"});
  wakeups_.Fire();
  database_->StartTeaching();
  flags_->set_education_running(true);

  SyncSide laptop(folder_ + "laptop/", sync_folder_, u"laptop", 0xB);
  laptop.Sync();
  KnowledgeUnit peru = laptop.Unit(u"Peru");
  peru.description = u"Lima";
  laptop.store->units().Update(peru);
  laptop.store->SelectTree(laptop.store->tree_list()[0].id);
  KnowledgeUnit chile;
  chile.tree_id = laptop.store->tree_list()[0].id;
  chile.name = u"Chile";
  chile.remaining = 3;
  laptop.store->AddUnit(chile);
  laptop.Sync();

  // Our own journal's notices bring nothing new, and neither does a file that is no journal.
  wakeups_.Changed(JournalFileName(sync_->status().device));
  wakeups_.Changed(".syncthing." + JournalFileName(0xB) + ".tmp");
  EXPECT_FALSE(wakeups_.pending());

  // With a window open, firing the delay does not merge; it schedules a retry after kWindowWaitMs.
  window_open_ = true;
  wakeups_.Changed(JournalFileName(0xB));
  wakeups_.Fire();
  EXPECT_EQ(database_->unit_list().Count(), 2u) << "nothing is written while a window is open";
  ASSERT_TRUE(wakeups_.pending());
  EXPECT_EQ(wakeups_.delay, TrainerSync::kWindowWaitMs);

  window_open_ = false;
  wakeups_.Fire();
  // Once the window closes, the retry merges. Peru keeps its place with the new description and
  // Chile is added third. The taught tree and the running flag stay, and the status shows two
  // computers, no problems and a merge time.
  ASSERT_EQ(database_->unit_list().Count(), 3u);
  EXPECT_EQ(database_->unit_list()[1].description, u"Lima");
  const int32_t chile_id = database_->unit_list()[2].id;
  EXPECT_TRUE(database_->Taught(chile_id)) << "the worker draws the new unit too";
  EXPECT_EQ(database_->taught_tree_id(), tree);
  EXPECT_TRUE(flags_->education_running());
  EXPECT_TRUE(sync_->status().problems.empty());
  ASSERT_EQ(sync_->status().computers.size(), 2u);
  EXPECT_NE(sync_->status().last_merge, 0);

  // Removed elsewhere while taught: teaching stops instead of asking a unit that is gone.
  laptop.store->DeleteTree(laptop.store->tree_list()[0].id);
  laptop.Sync();
  wakeups_.Changed(JournalFileName(0xB));
  wakeups_.Fire();
  EXPECT_EQ(database_->tree_list().Count(), 0u);
  EXPECT_FALSE(flags_->education_running());
}

// Each case points a new sync at a bad folder and tries three merges with an edit after each. The
// log must gain exactly one record for that case, the status must list a problem, and the first
// tree must still be capitals; trees added in earlier rounds stay, so only index 0 is checked.
TEST_F(TrainerSyncTest, BadFoldersAreToldOnceAndLeaveTheStoreAlone) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& root)> make;  // the folder to set
  };
  const Case cases[] = {
      {"missing", [](const std::string& root) { return root + "gone"; }},
      {"a file", [](const std::string& root) {
         std::ofstream(root + "plain") << "x";
         return root + "plain";
       }},
      {"garbage journal", [](const std::string& root) {
         fs::create_directories(root + "junk");
         // A file with a journal's name whose bytes are not a journal.
         std::ofstream(root + "junk/" + JournalFileName(0xC), std::ios::binary) << std::string(64, '\xff');
         return root + "junk";
       }},
      {"not a full path", [](const std::string&) { return std::string("relative/folder"); }},
  };
  AddTree(u"capitals", {u"France"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Records();
    // The root is the program folder plus the case name and a slash, so "missing" points at that
    // root plus "gone", a folder that is never made.
    StartSync(c.make(folder_ + c.name + "/"));
    for (int round = 0; round < 3; ++round) {
      // An explicit merge followed by an edit, repeated three times, so the bad folder is tried
      // again and again.
      sync_->SyncNow();
      AddTree(u"more", {});
    }
    EXPECT_FALSE(sync_->status().problems.empty());
    EXPECT_EQ(Records() - before, 1u) << program_.Log();
    EXPECT_EQ(database_->tree_list()[0].name, u"capitals");
  }
}

TEST_F(TrainerSyncTest, SetFolderSavesTheSettingAndStartsOver) {
  StartSync("");
  // SetFolder saves the folder to the settings file, where ReadFolder finds it, and restarts sync
  // with it while keeping the device name.
  sync_->SetFolder(sync_folder_);
  EXPECT_TRUE(sync_->enabled());
  EXPECT_EQ(TrainerSync::ReadFolder(folder_ + "Quibrel.cini"), sync_folder_);
  EXPECT_EQ(sync_->status().name, u"desk");
  // Clearing the folder turns sync off, cancels any waiting delay and stops watching.
  sync_->SetFolder("");
  EXPECT_FALSE(sync_->enabled());
  EXPECT_FALSE(wakeups_.pending());
  EXPECT_TRUE(wakeups_.watched.empty());
}

}  // namespace
}  // namespace quibrel::app
