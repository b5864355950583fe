// Repair, backup and restore, failed at each of their writes with a full disk, an I/O error, a
// torn write, a power loss (three ways of keeping what was not synced) and a kill. After each
// case the live store mounts and passes the check, its files are exactly as before the
// operation or exactly as it leaves them, and every backup listed passes the check. When the
// operation reported success, the store and the backups are as it leaves them, also after a
// power loss right after it returned. (A failed repair may keep the copy it took first.)

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "store/DBTeacher.h"
#include "store/StoreBackups.h"
#include "store/StoreCheck.h"
#include "store/StoreRepair.h"
#include "tests/store/FaultyEnv.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

using testing::FaultyEnv;
using Fault = FaultyEnv::Fault;
using CrashKind = FaultyEnv::CrashKind;
using testing::FaultCase;
using testing::kFaults;

constexpr std::time_t kNow = 1767225600;  // later than the template's own backup

struct Operation {
  const char* name;
  std::function<void(const std::string& root, StoreEnv& env)> run;
};

const Operation kOperations[] = {
    {"repair", [](const std::string& root, StoreEnv& env) { RepairKnowledge(root, kNow, env); }},
    {"backup", [](const std::string& root, StoreEnv& env) { StoreBackups(root + "knowledge", env).Take(kNow); }},
    {"restore",
     [](const std::string& root, StoreEnv& env) {
       StoreBackups backups(root + "knowledge", env);
       backups.Restore(backups.List().front().name, kNow);
     }},
};

void PrintTo(const Operation& op, std::ostream* out) { *out << op.name; }

// The store's files (lock files, which hold no records, left out).
std::string Live(const std::string& root) {
  std::map<std::string, size_t> files;
  for (const char* store : {"trees", "units"})
    for (const auto& e : std::filesystem::directory_iterator(root + "knowledge/" + store))
      files[std::string(store) + "/" + e.path().filename().string()] =
          std::hash<std::string>{}(testing::FileBytes(e.path().string()));
  std::ostringstream out;
  for (const auto& [name, hash] : files) out << name << ' ' << hash << '\n';
  return out.str();
}

// Each backup listed, with whether it passes the check.
std::string Backups(const std::string& root) {
  std::ostringstream out;
  for (const BackupEntry& e : StoreBackups(root + "knowledge").List())
    out << e.name << (CheckKnowledgeFolder(root + "backups/" + e.name, nullptr).empty() ? " sound" : " damaged") << '\n';
  return out.str();
}


class StoreFolderFaultTest : public ::testing::TestWithParam<Operation> {
 protected:
  // A store that was backed up, then changed: a unit deleted (its clusters on the free list,
  // which a repair drops) and one answered, so that each operation changes the store's bytes.
  void SetUp() override {
    SetProgramFolder(dir_.str());
    template_ = dir_.str() + "template/";
    std::filesystem::create_directories(template_ + "knowledge/trees");
    std::filesystem::create_directories(template_ + "knowledge/units");
    DBTeacher db(0, template_, std::make_shared<TeachingFlags>());
    KnowledgeTreeFile file;
    file.tree.name = u"Base";
    for (int i = 0; i < 4; ++i) {
      KnowledgeUnit unit;
      unit.name = u"unit" + std::u16string(1, static_cast<char16_t>(u'a' + i));
      unit.description = std::u16string(200 * static_cast<size_t>(i), u'd');
      unit.remaining = 2;
      file.units.push_back(unit);
    }
    db.SelectTree(db.ImportParsedTree(file));
    StoreBackups(template_ + "knowledge").Take(kNow - 2 * 86400);
    db.DeleteUnit(db.unit_list()[1].id);
    db.AnswerWrong(db.unit_list()[0].id);
  }

  void Prepare(const std::string& root) {
    std::filesystem::remove_all(root);
    std::filesystem::copy(template_, root, std::filesystem::copy_options::recursive);
  }

  bool Run(const std::string& root, FaultyEnv& env, Fault fault, int fail_at) {
    env.Arm(fault, fail_at);
    try {
      GetParam().run(root, env);
      return true;
    } catch (const std::exception& e) {
      failure_ = e.what();
      return false;
    }
  }

  testing::TempFolder dir_;
  std::string template_;
  std::string failure_;  // the last failure's message
};

TEST_P(StoreFolderFaultTest, EveryWriteFailedLeavesTheStoreAsItWasOrAsItIsAfter) {
  const Operation& op = GetParam();
  const std::string root = dir_.str() + "case/";
  Prepare(root);
  const std::string before = Live(root), backups_before = Backups(root);
  int writes = 0;
  {
    FaultyEnv env(root);
    ASSERT_TRUE(Run(root, env, Fault::kNone, 0)) << op.name << ": " << failure_;
    writes = env.writes();
  }
  const std::string after = Live(root), backups_after = Backups(root);
  ASSERT_TRUE(after != before || backups_after != backups_before) << op.name << " changed nothing";
  ASSERT_GT(writes, 0);
  RecordProperty("writes", writes);

  auto expect = [&](const std::string& label, bool reported_done) {
    const std::string state = Live(root), backups = Backups(root);
    if (reported_done) {
      EXPECT_EQ(state, after) << label << ": reported done but not all there";
      EXPECT_EQ(backups, backups_after) << label << ": reported done but its backups are not all there";
    } else {
      EXPECT_TRUE(state == before || state == after) << label << ": neither before nor after:\n" << state;
      EXPECT_EQ(backups.find(" damaged"), std::string::npos) << label << ":\n" << backups;
    }
    try {
      FaultyEnv quiet(root);  // no fault: only spares the disk the flushes
      DBTeacher db(0, root, std::make_shared<TeachingFlags>(), -1, quiet);
      const std::vector<std::string> problems = CheckKnowledge(root);
      EXPECT_TRUE(problems.empty()) << label << ": " << problems.front();
    } catch (const std::exception& e) {
      ADD_FAILURE() << label << ": the store does not mount: " << e.what();
    }
  };

  for (CrashKind crash : {CrashKind::kDropAll, CrashKind::kKeepNames, CrashKind::kKeepData}) {
    Prepare(root);
    FaultyEnv env(root);
    ASSERT_TRUE(Run(root, env, Fault::kNone, 0));
    env.Crash(crash);
    expect(std::string(op.name) + ", power loss after success, kind " + std::to_string(static_cast<int>(crash)), true);
  }
  for (const FaultCase& f : kFaults)
    for (int at = 0; at < writes; ++at) {
      Prepare(root);
      FaultyEnv env(root);
      const bool done = Run(root, env, f.fault, at);
      if (f.fault == Fault::kPowerLoss && f.power_lost) env.Crash(f.crash);
      expect(std::string(op.name) + ", " + f.name + " at write " + std::to_string(at) + " of " + std::to_string(writes),
             done);
    }
}

INSTANTIATE_TEST_SUITE_P(FolderPaths, StoreFolderFaultTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quibrel
