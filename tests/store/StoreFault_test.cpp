// Every write path of the knowledge store, failed at each of its writes with a full disk, an
// I/O error, a torn write and a power loss (three ways of keeping what was not synced). After
// each case the store must mount (settling any unfinished change), pass the check, and hold
// either everything the operation wrote or none of it; an operation that reported success
// must be there in full, also after a power loss right after it returned.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "base/Errors.h"
#include "base/TextConversion.h"
#include "store/DBTeacher.h"
#include "store/KnowledgeTreeFile.h"
#include "store/StoreCheck.h"
#include "tests/store/FaultyEnv.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

using testing::FaultyEnv;
using Fault = FaultyEnv::Fault;
using CrashKind = FaultyEnv::CrashKind;
using testing::FaultCase;
using testing::kFaults;

KnowledgeTreeFile MakeTree(const char16_t* name, int units, size_t description) {
  KnowledgeTreeFile file;
  file.tree.name = name;
  file.tree.default_count = 3;
  for (int i = 0; i < units; ++i) {
    KnowledgeUnit unit;
    unit.name = name + std::u16string(1, static_cast<char16_t>(u'a' + i));
    unit.description = std::u16string(description, static_cast<char16_t>(u'0' + i));
    unit.remaining = 3 + i;  // a reset to the default count changes all but the first
    file.units.push_back(unit);
  }
  return file;
}

// What a reader sees: each tree with its units' names, texts and counts. The trees' running
// totals are left out: teaching recomputes them from the units at every start.
std::string View(const std::string& root) {
  FaultyEnv env(root);  // no fault: only spares the disk the flushes
  DBTeacher db(0, root, std::make_shared<TeachingFlags>(), -1, env);
  std::ostringstream out;
  for (uint32_t i = 0; i < db.tree_list().Count(); ++i) {
    const KnowledgeTree& tree = db.tree_list()[i];
    out << ToNarrow(tree.name) << " [" << tree.unit_ids.Count() << "]:";
    db.SelectTree(tree.id);
    for (uint32_t u = 0; u < db.unit_list().Count(); ++u) {
      const KnowledgeUnit& unit = db.unit_list()[u];
      out << ' ' << ToNarrow(unit.name) << '/' << unit.description.size() << '/' << unit.remaining;
    }
    out << '\n';
  }
  return out.str();
}

struct Operation {
  const char* name;
  bool first_use;  // runs on an empty program folder, as the construction itself
  std::function<void(DBTeacher& db, const std::string& scratch)> run;
};

const Operation kOperations[] = {
    {"first use", true, [](DBTeacher&, const std::string&) {}},
    {"import .knw", false,
     [](DBTeacher& db, const std::string& scratch) {
       const KnowledgeTreeFile file = MakeTree(u"New", 3, 20);
       const std::string path = scratch + "new.knw";
       std::ofstream(path, std::ios::binary) << KnowledgeTreeFile::Encode(file.tree, file.units);
       db.ImportTree(path);
     }},
    {"import parsed, units of two clusters", false,
     [](DBTeacher& db, const std::string&) { db.ImportParsedTree(MakeTree(u"Long", 2, 400)); }},
    {"answer correct", false,
     [](DBTeacher& db, const std::string&) {
       db.SelectTree(db.tree_list()[0].id);
       db.AnswerCorrect(db.unit_list()[1].id);
     }},
    {"answer wrong", false,
     [](DBTeacher& db, const std::string&) {
       db.SelectTree(db.tree_list()[0].id);
       db.AnswerWrong(db.unit_list()[0].id);
     }},
    {"add unit", false,
     [](DBTeacher& db, const std::string&) {
       db.SelectTree(db.tree_list()[0].id);
       KnowledgeUnit unit;
       unit.tree_id = db.tree_list()[0].id;
       unit.name = u"added";
       unit.description = std::u16string(30, u'x');
       unit.remaining = 3;
       db.AddUnit(unit);
     }},
    {"edit unit, same length", false,
     [](DBTeacher& db, const std::string&) {
       db.SelectTree(db.tree_list()[0].id);
       KnowledgeUnit unit = db.unit_list()[2];
       unit.name[0] = u'E';
       db.unit_list().Update(unit);
     }},
    {"edit unit, text grown past its cluster", false,
     [](DBTeacher& db, const std::string&) {
       db.SelectTree(db.tree_list()[0].id);
       KnowledgeUnit unit = db.unit_list()[0];
       unit.description = std::u16string(500, u'g');
       db.unit_list().Update(unit);
     }},
    {"edit tree name", false,
     [](DBTeacher& db, const std::string&) {
       KnowledgeTree tree = db.tree_list()[0];
       tree.name = u"Renamed tree";
       db.tree_list().Update(tree);
     }},
    {"create tree of two clusters", false,
     [](DBTeacher& db, const std::string&) {
       KnowledgeTree tree;
       tree.name = u"Created";
       tree.description = std::u16string(400, u'c');
       db.tree_list().Add(tree);
     }},
    {"delete unit", false,
     [](DBTeacher& db, const std::string&) {
       db.SelectTree(db.tree_list()[0].id);
       db.DeleteUnit(db.unit_list()[1].id);
     }},
    {"delete tree", false, [](DBTeacher& db, const std::string&) { db.DeleteTree(db.tree_list()[0].id); }},
    {"reset tree", false,
     [](DBTeacher& db, const std::string&) {
       db.SelectTree(db.tree_list()[0].id);
       db.ResetUnits();
     }},
};

void PrintTo(const Operation& op, std::ostream* out) { *out << op.name; }


class StoreFaultTest : public ::testing::TestWithParam<Operation> {
 protected:
  void SetUp() override {
    SetProgramFolder(dir_.str());
    template_ = dir_.str() + "template/";
    std::filesystem::create_directories(template_ + "knowledge/trees");
    std::filesystem::create_directories(template_ + "knowledge/units");
    if (!GetParam().first_use) {
      FaultyEnv env(template_);
      DBTeacher db(0, template_, std::make_shared<TeachingFlags>(), -1, env);
      db.ImportParsedTree(MakeTree(u"Base", 3, 20));
    }
    before_ = GetParam().first_use ? std::string() : View(template_);
  }

  // A fresh copy of the template at `root`.
  void Prepare(const std::string& root) {
    std::filesystem::remove_all(root);
    std::filesystem::copy(template_, root, std::filesystem::copy_options::recursive);
  }

  // The operation run on `root` through `env` once the store is mounted, its write `fail_at`
  // (counted from the operation's first) failed with `fault`; whether it reported success.
  bool Run(const std::string& root, FaultyEnv& env, Fault fault, int fail_at, int* writes = nullptr) {
    try {
      if (GetParam().first_use) {
        env.Arm(fault, fail_at);
        DBTeacher db(0, root, std::make_shared<TeachingFlags>(), -1, env);
        if (writes) *writes = env.writes();
      } else {
        DBTeacher db(0, root, std::make_shared<TeachingFlags>(), -1, env);
        const int start = env.writes();
        env.Arm(fault, start + fail_at);
        GetParam().run(db, dir_.str());
        if (writes) *writes = env.writes() - start;
      }
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  testing::TempFolder dir_;
  std::string template_;
  std::string before_;
};

TEST_P(StoreFaultTest, EveryWriteFailedLeavesASoundStoreWithAllOrNothing) {
  const Operation& op = GetParam();
  // The operation once without a fault: how many writes it makes, and what it leaves.
  const std::string root = dir_.str() + "case/";
  int writes = 0;
  {
    Prepare(root);
    FaultyEnv env(root);
    ASSERT_TRUE(Run(root, env, Fault::kNone, 0, &writes)) << op.name;
  }
  const std::string after = View(root);
  if (!op.first_use) {
    ASSERT_NE(after, before_) << op.name << " changed nothing the view shows";
  }
  ASSERT_GT(writes, 0);
  RecordProperty("writes", writes);

  auto expect_sound = [&](const std::string& label, bool reported_done) {
    std::vector<std::string> problems;
    std::string view;
    // Before anyone settles it: an interrupted change is judged as its undo will leave it.
    if (!op.first_use) {
      problems = CheckKnowledge(root);
      EXPECT_TRUE(problems.empty()) << label << ", change pending: " << problems.front();
    }
    try {
      view = View(root);  // the next program settles an unfinished change first
      problems = CheckKnowledge(root);
    } catch (const std::exception& e) {
      ADD_FAILURE() << label << ": the store does not mount: " << e.what();
      return;
    }
    EXPECT_TRUE(problems.empty()) << label << ": " << problems.front();
    if (reported_done) {
      EXPECT_EQ(view, after) << label << ": reported done but not all there";
    } else if (!op.first_use) {
      EXPECT_TRUE(view == before_ || view == after) << label << ": half done:\n" << view;
    }
  };

  // A power loss right after the operation reported success keeps all of it.
  for (CrashKind crash : {CrashKind::kDropAll, CrashKind::kKeepNames, CrashKind::kKeepData}) {
    Prepare(root);
    FaultyEnv env(root);
    ASSERT_TRUE(Run(root, env, Fault::kNone, 0));
    env.Crash(crash);
    expect_sound(std::string(op.name) + ", power loss after success, kind " + std::to_string(static_cast<int>(crash)), true);
  }

  for (const FaultCase& f : kFaults)
    for (int at = 0; at < writes; ++at) {
      Prepare(root);
      FaultyEnv env(root);
      const bool done = Run(root, env, f.fault, at);
      if (f.fault == Fault::kPowerLoss && f.power_lost) env.Crash(f.crash);
      expect_sound(std::string(op.name) + ", " + f.name + " at write " + std::to_string(at) + " of " +
                       std::to_string(writes),
                   done);
    }
}

// The double itself: what each kind of power loss keeps of a synced file, an unsynced write and
// a rename whose folder was not synced, and a torn write keeping only whole sectors.
TEST(FaultyEnvTest, APowerLossKeepsOnlyWhatItsKindAllows) {
  // "temp" is written whole (synced, folder too), then renamed to "new" and "old" removed,
  // neither followed by a folder sync.
  struct Case {
    CrashKind crash;
    const char* a;  // "a" was synced as "one", then "-two" written after it
    bool old_there, temp_there, new_there;
  } const cases[] = {
      {CrashKind::kDropAll, "one", true, true, false},
      {CrashKind::kKeepNames, "one", false, false, true},
      {CrashKind::kKeepData, "one-two", true, true, false},
  };
  for (const Case& c : cases) {
    testing::TempFolder dir;
    dir.Write("old", "old bytes");
    FaultyEnv env(dir.str());
    std::unique_ptr<StoreFile> file;
    ASSERT_EQ(env.Open(dir / "a", StoreEnv::kWrite | StoreEnv::kCreate, &file), 0);
    file->WriteAt(0, "one", 3);
    file->Sync();
    file->WriteAt(3, "-two", 4);
    ASSERT_EQ(env.SyncFolder(dir.str()), 0);
    ASSERT_EQ(env.WriteWholeFile(dir / "temp", "new bytes"), 0);
    ASSERT_EQ(env.Rename(dir / "temp", dir / "new"), 0);
    ASSERT_EQ(env.Remove(dir / "old"), 0);
    file.reset();
    env.Crash(c.crash);
    const std::string label = "crash kind " + std::to_string(static_cast<int>(c.crash));
    EXPECT_EQ(dir.Read("a"), c.a) << label;
    EXPECT_EQ(std::filesystem::exists(dir / "old"), c.old_there) << label;
    EXPECT_EQ(std::filesystem::exists(dir / "temp"), c.temp_there) << label;
    EXPECT_EQ(std::filesystem::exists(dir / "new"), c.new_there) << label;
    if (c.old_there) {
      EXPECT_EQ(dir.Read("old"), "old bytes") << label;
    }
    for (const char* name : {"temp", "new"}) {
      if (std::filesystem::exists(dir / name)) {
        EXPECT_EQ(dir.Read(name), "new bytes") << label;
      }
    }
  }

  testing::TempFolder dir;
  FaultyEnv env(dir.str());
  std::unique_ptr<StoreFile> file;
  ASSERT_EQ(env.Open(dir / "f", StoreEnv::kWrite | StoreEnv::kCreate, &file), 0);
  env.Arm(Fault::kTorn, 0);
  const std::string bytes(1000, 'x');
  EXPECT_EQ(file->WriteAt(100, bytes.data(), bytes.size()), EIO);
  EXPECT_EQ(file->Size(), 1024);  // up to the last sector boundary inside the write
}

INSTANTIATE_TEST_SUITE_P(WritePaths, StoreFaultTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
}  // namespace quibrel
