/*
 * Tests the record container and its list: record streams written as a base part then a class
 * part, and refused when cut short or when a count claims more than the bytes hold; then ids,
 * ordered and partial loads, shorter updates, key lookups, damaged records, batch creation and
 * reads, and lock release after failures. Each fixture test mounts a fresh container in its own
 * folder, with a factory that makes KnowledgeUnit records, and wraps it in a UnitList holding the
 * copies in memory. Byte patches from StoreTestSupport corrupt the files between calls, so each
 * damage case is a write at a fixed offset.
 */
#include "store/XContainer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "base/Errors.h"
#include "base/TextConversion.h"
#include "base/TextMatching.h"
#include "store/KnowledgeTree.h"
#include "store/KnowledgeUnit.h"
#include "store/StoreFormat.h"
#include "store/XObjectList.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

// Compares the narrow conversions without regard to case; true when a sorts before b, the form a
// Sort predicate takes.
bool CompareNoCaseForTest(const std::u16string& a, const std::u16string& b) {
  return CompareNoCase(ToNarrow(a), ToNarrow(b)) < 0;
}

// Spells each byte as two uppercase hex digits with single spaces between, so "\x07\xA0" gives "07
// A0"; an empty string gives an empty result.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    // High nibble first: c >> 4 takes the top four bits, c & 15 the bottom four.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// WriteBase then Write must give exactly the expected bytes; a tree's Write is checked alone, and
// reading it back must reset the fields the stream does not carry.
TEST(Records, StreamsAreBasePartThenClassPart) {
  KnowledgeUnit unit;
  unit.id = 7;
  unit.created = 0x01020304;
  unit.modified = 5;
  unit.tree_id = 2;
  unit.name = u"A\u0416";
  unit.remaining = 3;
  RecordWriter out;
  unit.WriteBase(out);
  unit.Write(out);
  EXPECT_EQ(Hex(out.bytes()),
            "07 00 00 00 00 00 00 00 04 03 02 01 05 00 00 00 "  // id, key length 0, created, modified
            "02 00 00 00 02 00 00 00 41 00 16 04 00 00 00 00 03 00 00 00");

  KnowledgeTree tree;
  tree.unit_ids = {4, 9};
  tree.remaining_total = 12;  // memory only
  RecordWriter tree_out;
  tree.Write(tree_out);
  EXPECT_EQ(Hex(tree_out.bytes()),
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 59 40 03 00 00 00 0F 00 00 00 "
            "02 00 00 00 04 00 00 00 09 00 00 00");
  KnowledgeTree back;
  // Preset to a non-zero value so the check below shows Read overwrites it rather than leaving it
  // as it was.
  back.remaining_total = 99;
  RecordReader in(tree_out.bytes());
  ASSERT_TRUE(back.Read(in));
  EXPECT_EQ(back.remaining_total, 0);
  EXPECT_EQ(back.unit_ids, tree.unit_ids);
  EXPECT_TRUE(back.name.empty());
}

TEST(Records, TruncatedOrBoastfulStreamsAreRefused) {
  KnowledgeTree tree;
  tree.name = u"tree";
  tree.unit_ids = {1, 2, 3};
  RecordWriter out;
  tree.Write(out);
  const std::string full = out.bytes();
  // Every proper prefix of a valid tree stream, from zero bytes up to one byte short, must fail to
  // read.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    KnowledgeTree back;
    RecordReader in(std::string_view(full).substr(0, cut));
    EXPECT_FALSE(back.Read(in)) << cut;
  }
  std::string boastful = full;
  boastful[boastful.size() - 16] = '\xFF';  // unit count 255 with 3 ids' worth of bytes
  KnowledgeTree back;
  RecordReader in(boastful);
  EXPECT_FALSE(back.Read(in));
}

class XContainerTest : public ::testing::Test {
 protected:
  XContainerTest() {
    std::filesystem::create_directory(dir_);
    // The factory lets the container build a KnowledgeUnit each time it reads a record back.
    units_ = std::make_unique<XContainer>(dir_, store_format::kKnowledgeClusterSize);
    units_->SetFactory([] { return std::make_unique<KnowledgeUnit>(); });
    list_ = std::make_unique<UnitList>(*units_);
  }
  int32_t AddUnit(const std::u16string& name) {
    KnowledgeUnit unit;
    unit.name = name;
    return list_->Add(unit);
  }
  std::vector<std::u16string> Names(const UnitList& list) const {
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < list.Count(); ++i) names.push_back(list[i].name);
    return names;
  }
  // Returns the text of an ErrorMessage that f throws, or an empty string when it throws none;
  // other exception types pass through to the test.
  template <typename F>
  std::string Message(F f) {
    try {
      f();
    } catch (const ErrorMessage& e) {
      return e.what();
    }
    return "";
  }

  testing::ProgramFolderScope scope_;
  std::string dir_ = scope_.folder().str() + "units";
  std::unique_ptr<XContainer> units_;
  std::unique_ptr<UnitList> list_;
};

TEST_F(XContainerTest, IdsStartAtOneAndAreNeverReused) {
  EXPECT_EQ(AddUnit(u"a"), 1);
  EXPECT_EQ(AddUnit(u"b"), 2);
  // Removing id 2 does not free it: the next add gets 3, and a fresh LoadAll from disk reads the
  // same two records in the same order.
  list_->Remove(2);
  EXPECT_EQ(AddUnit(u"c"), 3);
  EXPECT_EQ(Names(*list_), (std::vector<std::u16string>{u"a", u"c"}));

  UnitList loaded(*units_);
  units_->LoadAll(loaded);
  EXPECT_EQ(Names(loaded), (std::vector<std::u16string>{u"a", u"c"}));
  EXPECT_EQ(loaded[1].id, 3);

  KnowledgeUnit gone;
  gone.id = 2;
  EXPECT_EQ(Message([&] { units_->Update(gone); }), "XContainer object doesn't exist");
  EXPECT_EQ(Message([&] { units_->Delete(2); }), "XContainer object doesn't exist");
  EXPECT_EQ(scope_.Log(), "") << "these two are not logged";
}

TEST_F(XContainerTest, LoadIdsKeepsTheGivenOrderAndSkipsMissingIds) {
  for (char16_t c = u'1'; c <= u'5'; ++c) AddUnit(std::u16string(1, c));
  UnitList loaded(*units_);
  // 99, 0 and -4 name no record and are dropped without an error; the result follows the given
  // order, not id order.
  units_->LoadIds(loaded, VectorXP<int32_t>{5, 3, 99, 0, -4});
  EXPECT_EQ(Names(loaded), (std::vector<std::u16string>{u"5", u"3"}));
}

TEST_F(XContainerTest, ShorterUpdateReadsBackShorter) {
  KnowledgeUnit unit;
  unit.name = std::u16string(500, u'x');  // two clusters
  unit.description = u"long description";
  list_->Add(unit);
  unit.name = u"short";
  unit.description.clear();
  unit.remaining = 4;
  // Saved before Update to show the update keeps the creation time.
  const int32_t created = unit.created;
  list_->Update(unit);
  UnitList loaded(*units_);
  units_->LoadAll(loaded);
  ASSERT_EQ(loaded.Count(), 1u);
  EXPECT_EQ(loaded[0].name, u"short");
  EXPECT_EQ(loaded[0].description, u"");
  EXPECT_EQ(loaded[0].remaining, 4);
  EXPECT_EQ(loaded[0].created, created);
}

TEST_F(XContainerTest, ListLookupsFailWithLoggedMessages) {
  AddUnit(u"a");
  // The log must carry each failure's location with its line number, so these strings have to
  // match the container's logging word for word.
  EXPECT_EQ(Message([&] { list_->IndexOf(0); }), "Can't retrive ZERO-id object");
  EXPECT_NE(scope_.Log().find("secondary\\AbstractContainer\\XContainer line 153: Can't retrive ZERO-id object"),
            std::string::npos);
  EXPECT_EQ(Message([&] { list_->IndexOf(42); }), "Can't retrive the needed object");
  EXPECT_NE(scope_.Log().find("line 162: Can't retrive the needed object"), std::string::npos);
  EXPECT_EQ(Message([&] { list_->Remove(0); }), "Can't retrive ZERO-id object");
  EXPECT_NE(scope_.Log().find("line 216"), std::string::npos);
}

TEST_F(XContainerTest, SortIgnoresCaseAndChangesOnlyMemory) {
  for (auto name : {u"b", u"A", u"a"}) AddUnit(name);
  // Sort reorders only the list in memory; the reload below still returns the records in the order
  // they were added.
  list_->Sort([](const XObject& a, const XObject& b) {
    return CompareNoCaseForTest(static_cast<const KnowledgeUnit&>(a).name,
                                static_cast<const KnowledgeUnit&>(b).name);
  });
  EXPECT_EQ(Names(*list_), (std::vector<std::u16string>{u"A", u"a", u"b"}));
  UnitList loaded(*units_);
  units_->LoadAll(loaded);
  EXPECT_EQ(Names(loaded), (std::vector<std::u16string>{u"b", u"A", u"a"}));
}

TEST_F(XContainerTest, KeysFileRecordsByName) {
  KnowledgeUnit unit;
  unit.key = "first";
  unit.name = u"n";
  // A keyed record gets an id like any other; a second Create with the same key is refused, and
  // DeleteByKey removes the record so its id no longer resolves.
  EXPECT_EQ(units_->Create(unit), 1);
  KnowledgeUnit same;
  same.key = "first";
  EXPECT_EQ(Message([&] { units_->Create(same); }), "Can't create the needed object. It already exists.");
  KnowledgeUnit back;
  units_->GetByKey("first", back);
  EXPECT_EQ(back.name, u"n");
  EXPECT_EQ(back.key, "first");
  units_->DeleteByKey("first");
  EXPECT_EQ(Message([&] { units_->GetById(1, back); }), "XContainer object doesn't exist");
}

TEST_F(XContainerTest, ATornRecordIsLoggedAndSkippedNotFatal) {
  AddUnit(u"one");
  AddUnit(u"two");
  AddUnit(u"three");
  // Record 2 sits in cluster 682: claim a length its entry cannot fill with fields.
  testing::PatchI32(dir_ + "/fs", 682 + 12, 6);
  UnitList loaded(*units_);
  units_->LoadAll(loaded);
  EXPECT_EQ(Names(loaded), (std::vector<std::u16string>{u"one", u"three"}));
  // skipped() holds the ids the last load passed over; the next load replaces it, as the {3} below
  // shows.
  EXPECT_EQ(units_->skipped(), std::vector<int32_t>{2});
  EXPECT_NE(scope_.Log().find("Damaged record 2"), std::string::npos);
  // Record 3's slot names a cluster past the end of the file.
  testing::PatchI32(dir_ + "/xidbata", 2 * 16, 1 << 28);
  // LoadIds refills `loaded` rather than adding to it: only record 1 remains once record 3 is
  // skipped.
  units_->LoadIds(loaded, VectorXP<int32_t>{3, 1});
  EXPECT_EQ(Names(loaded), (std::vector<std::u16string>{u"one"}));
  EXPECT_EQ(units_->skipped(), std::vector<int32_t>{3});
  EXPECT_EQ(AddUnit(u"four"), 4) << "the store still takes new records";
}

TEST_F(XContainerTest, ManyRecordsAtOnceTakeTheNextIdsAndReadBackInOnePass) {
  AddUnit(u"before");
  // Append-only mode stays on only for the batch and is turned off before the single adds that
  // follow.
  units_->store().set_append_only(true);
  std::vector<KnowledgeUnit> made(3);
  const std::u16string names[] = {u"x", std::u16string(700, u'y'), u""};  // the second spans three clusters
  // CreateMany asks the callback for each object in turn and returns the first id it gave; with id
  // 1 taken, the three get 2, 3 and 4.
  const int32_t first = units_->CreateMany(3, [&](uint32_t i) -> XObject& {
    made[i].name = names[i];
    made[i].remaining = static_cast<int32_t>(i);
    return made[i];
  });
  units_->store().set_append_only(false);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(made[2].id, 4);
  EXPECT_NE(made[0].created, 0);
  std::vector<std::u16string> read(4);
  std::vector<uint32_t> order;
  const int32_t ids[] = {4, 1, 3, 2};
  // The callback runs in the order of the given ids, each time with its index into ids, whatever
  // order the records lie in on disk.
  units_->GetMany(ids, 4, [&](uint32_t i, XObject& record) {
    order.push_back(i);
    read[i] = static_cast<KnowledgeUnit&>(record).name;
    EXPECT_EQ(record.id, ids[i]);
  });
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(read, (std::vector<std::u16string>{u"", u"before", names[1], u"x"}));
  // The batch moved the last id to 4, so the next single add gets 5.
  EXPECT_EQ(AddUnit(u"after"), 5);

  // A missing or damaged record fails the whole read, as reading it alone would.
  const int32_t with_missing[] = {1, 99, 2};
  EXPECT_EQ(Message([&] { units_->GetMany(with_missing, 3, [](uint32_t, XObject&) {}); }),
            "XContainer object doesn't exist");
  testing::PatchI32(dir_ + "/fs", 682 + 12, 6);  // record 2 claims a length too short for its fields
  EXPECT_EQ(Message([&] { units_->GetMany(ids, 4, [](uint32_t, XObject&) {}); }), "Damaged record 2");
  EXPECT_NE(scope_.Log().find("Damaged record 2"), std::string::npos);
}

TEST_F(XContainerTest, ManyRecordsStoppedHalfWayNameNoIdAndFreeTheLock) {
  units_->store().set_append_only(true);
  KnowledgeUnit unit;
  // Throwing at index 3 leaves no id behind: LastId is still 0 afterwards, and the lock must be
  // free, which the other mount below checks.
  EXPECT_THROW(units_->CreateMany(5, [&](uint32_t i) -> XObject& {
    if (i == 3) throw ErrorMessage("stop");
    return unit;
  }), ErrorMessage);
  units_->store().set_append_only(false);
  EXPECT_EQ(units_->store().LastId(), 0);
  // Another store instance (another process, as far as the lock is concerned) gets its turn.
  auto other = std::async(std::launch::async, [&] {
    XFileSystem fs;
    fs.Mount(dir_, 666, 0, XFileSystem::kFlushed, 0);
    fs.Lock();
    fs.Unlock();
  });
  // A bounded wait turns a lock left held into a failure instead of a hang.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the lock is still held";
  EXPECT_EQ(AddUnit(u"next"), 1);
  KnowledgeUnit keyed;
  keyed.key = "named";
  // CreateMany refuses a record with a key; the refusal takes no id, so the next add is 2.
  EXPECT_EQ(Message([&] { units_->CreateMany(1, [&](uint32_t) -> XObject& { return keyed; }); }),
            "Can't create the needed object");
  EXPECT_EQ(AddUnit(u"again"), 2);
}

TEST_F(XContainerTest, AFailedOperationReleasesTheLockAtOnce) {
  scope_.folder().Write("unitslock", "");
  AddUnit(u"one");
  AddUnit(u"two");
  testing::PatchI32(dir_ + "/xidbata", 16, 1 << 28);  // record 2's first cluster is gone
  KnowledgeUnit two;
  two.id = 2;
  // Each failing call throws ErrorCode rather than ErrorMessage; afterwards a second mount must
  // still open record 1 within five seconds, which it can only do once the failed calls have let
  // go of the lock.
  EXPECT_THROW(units_->Update(two), ErrorCode);
  EXPECT_THROW(units_->Delete(2), ErrorCode);
  testing::PatchI32(dir_ + "/fsinf0", 0, 400);  // and a free list top past its file
  KnowledgeUnit three;
  EXPECT_THROW(units_->Create(three), ErrorCode);
  // Another store instance (another process, as far as the lock is concerned) gets its turn.
  auto other = std::async(std::launch::async, [&] {
    XFileSystem fs;
    fs.Mount(dir_, 666, 0, XFileSystem::kFlushed, 0);
    bool open = fs.OpenById(1);
    fs.Close();
    return open;
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the lock is still held";
  EXPECT_TRUE(other.get());
}

}  // namespace
}  // namespace quibrel
