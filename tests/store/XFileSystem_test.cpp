/*
 * Exercises XFileSystem's on-disk layout byte by byte. A fixture mounts a fresh folder with
 * 666-byte cluster payloads. Tests create, read, rewrite and delete objects, then inspect the
 * cluster file, id table, name directory, free stack and deleted-id list through little-endian
 * readers. Parameterised damage cases patch one field of an unmounted store and check that
 * remounting and reading object 1 gives the expected error code rather than a crash. Append cases
 * check that a batch of appends between BeginAppend and EndAppend leaves the same files and ids as
 * creating the same objects one at a time, from several starting states.
 */
#include "store/XFileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Errors.h"
#include "store/StoreCheck.h"
#include "store/StoreFormat.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

using testing::FileBytes;
using testing::I32At;
using testing::U16At;

// Each cluster is a 16-byte header followed by 666 payload bytes, so cluster n starts at byte n *
// 682 of the fs file. As the offsets read below show, the header holds the used count at 0, type
// at 2, prev at 4, next at 8 and object length at 12.
constexpr int kCluster = 16 + 666;

// Members are initialised in declaration order: the scope gives a temporary folder, dir_ names a
// store folder inside it and made_ creates that folder. So the folder exists before SetUp mounts
// fs_ on it.
class XFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { Mount(); }
  void Mount() { fs_.Mount(dir_, 666, 0, XFileSystem::kFlushed, 0); }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  std::string Bytes(const std::string& name) const { return FileBytes(File(name)); }

  // Creates object `id` holding `size` bytes of a counting pattern.
  void Put(int32_t id, size_t size) {
    ASSERT_TRUE(fs_.CreateById(id, 0, true));
    std::string data(size, '\0');
    // The pattern depends on both position and id, so object 1's bytes can't be mistaken for
    // another object's.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + id);
    fs_.Write(data.data(), static_cast<uint32_t>(size));
    fs_.Close();
  }
  std::string Get(int32_t id) {
    EXPECT_TRUE(fs_.OpenById(id));
    std::string bytes = fs_.ReadObject();
    fs_.Close();
    return bytes;
  }
  // Runs f and returns the code of the ErrorCode it throws, or 0 if nothing is thrown. The object
  // is closed after a throw so a later call doesn't fail just because one was left open.
  int Code(const std::function<void()>& f) {
    try {
      f();
    } catch (const ErrorCode& e) {
      fs_.Close();
      return e.code();
    }
    return 0;
  }

  testing::ProgramFolderScope scope_;
  std::string dir_ = scope_.folder().str() + "store";
  bool made_ = std::filesystem::create_directory(dir_);
  XFileSystem fs_;
};

TEST_F(XFileSystemTest, EmptyFolderMountsToExactlySixFiles) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fs", "fsclsize", "fsinf0", "xidbata", "xidrbata", "xtdata"}));
  EXPECT_EQ(Bytes("fsclsize"), std::string("\x9A\x02\x00\x00\x00", 5));
  EXPECT_EQ(Bytes("fs"), "");
  // fsinf0 and xidrbata start as a single zero word, the count of an empty free stack and an empty
  // deleted-id list.
  EXPECT_EQ(Bytes("fsinf0"), std::string(4, '\0'));
  EXPECT_EQ(Bytes("xtdata"), "");
  EXPECT_EQ(Bytes("xidbata"), "");
  EXPECT_EQ(Bytes("xidrbata"), std::string(4, '\0'));
  // Remounting an existing folder changes nothing, and its geometry wins over the given one.
  fs_.Unmount();
  // The cluster size and highest type passed here are ignored because the folder already has a
  // geometry file; had type 3 been applied, fsinf1 would exist.
  fs_.Mount(dir_, 100, 3, XFileSystem::kFlushed, 0);
  EXPECT_EQ(fs_.cluster_size(), 666);
  EXPECT_EQ(fs_.highest_type(), 0);
  EXPECT_FALSE(std::filesystem::exists(File("fsinf1")));
}

TEST_F(XFileSystemTest, SevenHundredBytesTakeTwoClusters) {
  // 700 bytes: 666 fill the first cluster and the remaining 34 go into a second, so the file is 2
  // * 682 bytes.
  Put(1, 700);
  std::string fs = Bytes("fs");
  ASSERT_EQ(fs.size(), 2u * kCluster);
  // first cluster: used 666, type 0, prev -1, next = second, length 700
  EXPECT_EQ(U16At(fs, 0), 666);
  EXPECT_EQ(fs[2], 0);
  EXPECT_EQ(I32At(fs, 4), -1);
  // Next is the byte offset of the successor cluster in fs, not its index.
  EXPECT_EQ(I32At(fs, 8), kCluster);
  EXPECT_EQ(I32At(fs, 12), 700);
  // second: used 34, prev = first, next -1
  EXPECT_EQ(U16At(fs, kCluster), 34);
  EXPECT_EQ(I32At(fs, kCluster + 4), 0);
  EXPECT_EQ(I32At(fs, kCluster + 8), -1);
  // id table slot 1: {first 0, id 1, node -1, in use}
  EXPECT_EQ(Bytes("xidbata"), testing::Le32(0) + testing::Le32(1) + testing::Le32(-1) + testing::Le32(1));
  std::string back = Get(1);
  ASSERT_EQ(back.size(), 700u);
  for (size_t i = 0; i < 700; ++i) ASSERT_EQ(back[i], static_cast<char>(i * 7 + 1)) << i;
}

TEST_F(XFileSystemTest, FreedChainIsReusedFirstClusterFirst) {
  Put(1, 700);  // clusters 0 and 682
  ASSERT_TRUE(fs_.OpenById(1));
  fs_.Delete();
  // Only the first cluster goes on the free stack.
  EXPECT_EQ(Bytes("fsinf0"), testing::Le32(4) + testing::Le32(0));
  // The deleted-id list has the same shape: one entry, id 1.
  EXPECT_EQ(Bytes("xidrbata"), testing::Le32(1) + testing::Le32(1));
  // The deleted id's slot has its first-cluster word set to -1.
  EXPECT_EQ(I32At(Bytes("xidbata"), 0), -1);
  EXPECT_FALSE(fs_.OpenById(1));

  // The next allocation pops cluster 0 and pushes its former successor...
  Put(2, 10);
  // Object 2's slot is at 16 and its first cluster is 0; the stack still holds one entry, now
  // offset 682.
  EXPECT_EQ(I32At(Bytes("xidbata"), 16), 0);
  EXPECT_EQ(I32At(Bytes("fsinf0"), 0), 4);
  EXPECT_EQ(I32At(Bytes("fsinf0"), 4), kCluster);
  // ...and the one after that takes the successor; nothing was appended.
  Put(3, 10);
  EXPECT_EQ(I32At(Bytes("xidbata"), 32), kCluster);
  // Objects 2 and 3 reuse both freed clusters, emptying the stack and leaving the file at two
  // clusters; only object 4 grows it to three.
  EXPECT_EQ(I32At(Bytes("fsinf0"), 0), 0);
  EXPECT_EQ(Bytes("fs").size(), 2u * kCluster);
  Put(4, 10);
  EXPECT_EQ(Bytes("fs").size(), 3u * kCluster);
  EXPECT_EQ(Get(2).size(), 10u);
  EXPECT_EQ(Get(3).size(), 10u);
}

TEST_F(XFileSystemTest, ShorterRewriteKeepsLengthAndTail) {
  Put(1, 700);
  ASSERT_TRUE(fs_.OpenById(1));
  // Writing 10 bytes from the start of a 700-byte object overwrites in place. The recorded length
  // stays 700, the first cluster stays full and byte 10 still holds the old pattern value 10*7+1.
  fs_.Write("0123456789", 10);
  fs_.Close();
  std::string fs = Bytes("fs");
  EXPECT_EQ(I32At(fs, 12), 700);
  EXPECT_EQ(U16At(fs, 0), 666);
  std::string back = Get(1);
  ASSERT_EQ(back.size(), 700u);
  EXPECT_EQ(back.substr(0, 10), "0123456789");
  EXPECT_EQ(back[10], static_cast<char>(10 * 7 + 1));
}

TEST_F(XFileSystemTest, StreamReadsAndWritesAcrossClusterBoundaries) {
  ASSERT_TRUE(fs_.CreateById(1, 0, true));
  std::string a(600, 'a'), b(200, 'b');
  fs_.Write(a.data(), 600);  // position now END
  // The second write continues where the first stopped: 66 bytes finish the first cluster's 666
  // and 134 go into a new one, giving length 800.
  fs_.Write(b.data(), 200);  // appends across the boundary
  fs_.Close();
  ASSERT_TRUE(fs_.OpenById(1));
  EXPECT_EQ(fs_.ObjectLength(), 800);
  char buf[800];
  EXPECT_EQ(fs_.Read(buf, 500), 500u);
  // The first read stays in cluster one; this one crosses the 666 boundary.
  EXPECT_EQ(fs_.Read(buf + 500, 300), 300u);
  EXPECT_EQ(std::string(buf, 800), a + b);
  EXPECT_EQ(fs_.Read(buf, 10), 0u) << "END state reads nothing";
  fs_.Close();
}

TEST_F(XFileSystemTest, OpenAndCreateEdges) {
  Put(1, 5);
  Put(2, 5);
  ASSERT_TRUE(fs_.OpenById(2));
  fs_.Delete();
  // Ids past LastId, deleted ids and id 0 all open nothing rather than throwing.
  EXPECT_FALSE(fs_.OpenById(3)) << "past the last id";
  EXPECT_FALSE(fs_.OpenById(2)) << "deleted";
  EXPECT_FALSE(fs_.OpenById(0));

  // Snapshot of the cluster file, id table and free stack, to show the failed create below wrote
  // nothing.
  const std::string before = Bytes("fs") + Bytes("xidbata") + Bytes("fsinf0");
  // Creating an existing id returns false but leaves that object open, so the next open throws
  // 3003 until Close.
  EXPECT_FALSE(fs_.CreateById(1, 0, true));
  EXPECT_TRUE(fs_.ObjectOpen()) << "the live object is left open";
  EXPECT_EQ(Code([&] { fs_.OpenById(1); }), 3003);
  fs_.Close();
  EXPECT_EQ(Bytes("fs") + Bytes("xidbata") + Bytes("fsinf0"), before);

  // With last id 2 (deleted but still registered), id 5 would skip 3 and 4, so it throws 3002;
  // Delete with no object open throws 3005.
  EXPECT_EQ(Code([&] { fs_.CreateById(5, 0, true); }), 3002) << "ids are registered in order";
  EXPECT_EQ(Code([&] { fs_.Delete(); }), 3005);
}

TEST_F(XFileSystemTest, NamesFormABinaryTree) {
  int32_t id = 1;
  // Inserting b, a, c makes b the root with a on its left and c on its right.
  for (std::string name : {"b", "a", "c"}) {
    ASSERT_TRUE(fs_.CreateByName(name, id++, 0, true));
    fs_.Close();
  }
  std::string dir = Bytes("xtdata");
  // A directory node is a length-prefixed name followed by left, right, first cluster, id and
  // in-use words. For a one-letter name that is 4 + 1 + 20 = 25 bytes, so a sits at 25 and c at
  // 50. Child offset 0 means none, since the root holds offset 0.
  auto node = [](const std::string& name, int32_t left, int32_t right, int32_t first, int32_t id) {
    return testing::Le32(static_cast<int32_t>(name.size())) + name + testing::Le32(left) +
           testing::Le32(right) + testing::Le32(first) + testing::Le32(id) + testing::Le32(1);
  };
  EXPECT_EQ(dir, node("b", 25, 50, 0, 1) + node("a", 0, 0, kCluster, 2) + node("c", 0, 0, 2 * kCluster, 3));
  // Object 2's slot starts at 16, and its node word at 16 + 8 holds 25, the offset of a's node.
  EXPECT_EQ(I32At(Bytes("xidbata"), 16 + 8), 25) << "slot names its directory node";
  EXPECT_TRUE(fs_.OpenByName("c"));
  fs_.Close();
  EXPECT_FALSE(fs_.OpenByName("B")) << "names are case-sensitive";
  // A duplicate name fails like a duplicate id and leaves the existing object open, hence the
  // Close.
  EXPECT_FALSE(fs_.CreateByName("a", 4, 0, true));
  fs_.Close();
  ASSERT_TRUE(fs_.OpenByName("a"));
  // Deleting through the name removes both the name and the id.
  fs_.Delete();
  EXPECT_FALSE(fs_.OpenByName("a"));
  EXPECT_FALSE(fs_.OpenById(2));
}

// --- damage: each case breaks one thing in a store holding objects 1 (700 bytes) and 2 (5) ---

struct Damage {
  const char* name;
  std::function<void(const std::string& dir)> harm;
  int code;  // what reading object 1 gives; 0 = still readable
};
// Gives each parameter its readable name in gtest output.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class XFileSystemDamage : public XFileSystemTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(XFileSystemDamage, GivesACodeNeverACrash) {
  Put(1, 700);
  Put(2, 5);
  // The store is unmounted so the damage lands on a closed store, and the remount below reads it
  // from the files.
  fs_.Unmount();
  GetParam().harm(dir_);
  int code = 0;
  try {
    Mount();
    // A false open is not an error here; only a thrown ErrorCode sets the code.
    if (fs_.OpenById(1)) {
      std::string bytes = fs_.ReadObject();
      fs_.Close();
    }
  } catch (const ErrorCode& e) {
    code = e.code();
    fs_.Close();
  }
  EXPECT_EQ(code, GetParam().code);
  // Every case other than a mount failure (16) or no error must also leave a log entry naming
  // XFileSystem.
  if (code != 0 && code != 16) {
    EXPECT_NE(scope_.Log().find("XFileSystem"), std::string::npos);
  }
}

using testing::PatchI32;
// Each entry breaks one field of object 1's two-cluster chain or of a metadata file. In the loop
// case, cluster 682's next and prev both name itself and cluster 0 still points to it, so the
// chain repeats forever. All four geometry damages fail the mount with 16. A torn id table still
// reads object 1, whose slot is whole.
const Damage kDamages[] = {
    {"ChainLoopsOnItself", [](const std::string& d) { PatchI32(d + "/fs", kCluster + 8, kCluster); PatchI32(d + "/fs", 8, kCluster); PatchI32(d + "/fs", kCluster + 4, kCluster); }, 20},
    {"NextOutsideClusterFile", [](const std::string& d) { PatchI32(d + "/fs", 8, 1 << 30); }, 17},
    {"NegativeNext", [](const std::string& d) { PatchI32(d + "/fs", 8, -7); }, 17},
    {"TruncatedClusterFile", [](const std::string& d) { testing::Truncate(d + "/fs", kCluster + 20); }, 17},
    {"LengthClaimsTwoGigabytes", [](const std::string& d) { PatchI32(d + "/fs", 12, 0x7FFFFFFF); }, 21},
    {"NegativeLength", [](const std::string& d) { PatchI32(d + "/fs", 12, -5); }, 21},
    {"SlotPointsOutside", [](const std::string& d) { PatchI32(d + "/xidbata", 0, 99999999); }, 17},
    {"FirstClusterHasNoType", [](const std::string& d) { testing::Patch(d + "/fs", 2, "\xFF"); }, 19},
    {"GeometryFourBytes", [](const std::string& d) { testing::Truncate(d + "/fsclsize", 4); }, 16},
    {"GeometrySixBytes", [](const std::string& d) { testing::Truncate(d + "/fsclsize", 6); }, 16},
    {"GeometryZeroClusterSize", [](const std::string& d) { PatchI32(d + "/fsclsize", 0, 0); }, 16},
    {"GeometryHugeType", [](const std::string& d) { testing::Patch(d + "/fsclsize", 4, "\x40"); }, 16},
    {"TornIdTable", [](const std::string& d) { testing::Truncate(d + "/xidbata", 16 + 7); }, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, XFileSystemDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XFileSystemTest, TornIdTableHealsOnTheNextCreate) {
  Put(1, 5);
  Put(2, 5);
  // Cutting xidbata to 23 bytes leaves slot 1 whole and 7 bytes of slot 2. The partial slot is
  // ignored, so LastId is 1.
  testing::Truncate(File("xidbata"), 16 + 7);
  EXPECT_EQ(fs_.LastId(), 1);
  EXPECT_FALSE(fs_.OpenById(2));
  // Creating id 2 again writes its slot in full, giving a 32-byte table.
  Put(2, 9);
  EXPECT_EQ(Bytes("xidbata").size(), 32u);
  EXPECT_EQ(Get(2).size(), 9u);
}

TEST_F(XFileSystemTest, TornAppendLeavesLaterClustersOnTheirBoundaries) {
  Put(1, 5);
  // A kill in the middle of appending a cluster: only part of it reached the file.
  testing::Truncate(File("fs"), kCluster + 300);
  // Allocation starts at the next whole boundary, 2 * 682, past the torn part. Object 2's 700
  // bytes take two clusters, so the file ends at 4 * 682 and CheckStore finds nothing.
  Put(2, 700);
  EXPECT_EQ(I32At(Bytes("xidbata"), 16), 2 * kCluster);
  EXPECT_EQ(Bytes("fs").size(), 4u * kCluster);
  EXPECT_EQ(Get(1).size(), 5u);
  EXPECT_EQ(Get(2).size(), 700u);
  EXPECT_TRUE(CheckStore(dir_).problems.empty());
}

// Appending many objects at once must leave byte for byte what creating them one by one
// leaves, from every starting state an import can meet.
struct AppendStart {
  const char* name;
  int32_t cluster_size;
  int highest_type;
  bool append_only;
  // Makes the state in a mounted store folder.
  void (*make)(XFileSystem& fs, const std::string& dir);
};

// Creates object id holding data through the one-by-one path that batch results are compared
// against; the size overload fills with 'o'.
void Object(XFileSystem& fs, int32_t id, const std::string& data) {
  ASSERT_TRUE(fs.CreateById(id, 0, true));
  fs.Write(data.data(), static_cast<uint32_t>(data.size()));
  fs.Close();
}
void Object(XFileSystem& fs, int32_t id, size_t size) { Object(fs, id, std::string(size, 'o')); }

// Each start runs right after the mount and before append-only is set, so a start's own objects
// are created one by one in both folders.
const AppendStart kAppendStarts[] = {
    {"Empty", 666, 0, true, [](XFileSystem&, const std::string&) {}},
    {"AfterRecords", 666, 0, true, [](XFileSystem& fs, const std::string&) { Object(fs, 1, 5); Object(fs, 2, 1400); }},
    {"TornClusterAtTheEnd", 666, 0, true,
     [](XFileSystem& fs, const std::string& dir) {
       Object(fs, 1, 5);
       testing::Truncate(dir + "/fs", kCluster + 300);
     }},
    {"TornIdTable", 666, 0, true,
     [](XFileSystem& fs, const std::string& dir) {
       Object(fs, 1, 5);
       Object(fs, 2, 5);
       testing::Truncate(dir + "/xidbata", 16 + 7);
     }},
    // Append-only leaves the freed clusters alone; otherwise they are reused.
    {"FreedChainAppendOnly", 666, 0, true,
     [](XFileSystem& fs, const std::string&) {
       Object(fs, 1, 1400);
       ASSERT_TRUE(fs.OpenById(1));
       fs.Delete();
     }},
    {"FreedChainReused", 666, 0, false,
     [](XFileSystem& fs, const std::string&) {
       Object(fs, 1, 1400);
       ASSERT_TRUE(fs.OpenById(1));
       fs.Delete();
     }},
    {"SeveralClusterTypes", 100, 2, true, [](XFileSystem& fs, const std::string&) { Object(fs, 1, 250); }},
};

class XFileSystemAppend : public ::testing::TestWithParam<AppendStart> {};

TEST_P(XFileSystemAppend, LeavesTheBytesOfOneByOneCreates) {
  const AppendStart& start = GetParam();
  testing::ProgramFolderScope scope;
  // Sizes around the cluster boundaries, then enough to span several large writes.
  std::vector<std::string> objects;
  // Sizes straddle both geometries' payload sizes, 100 and 666, and twice 666; each object gets
  // its own fill letter.
  for (size_t size : {0, 1, 99, 100, 101, 665, 666, 667, 1332, 1333, 5000})
    objects.emplace_back(size, static_cast<char>('a' + objects.size()));
  // 3000 more objects cycling through sizes 0 to 1499, enough to span several large writes.
  for (int i = 0; i < 3000; ++i) objects.push_back(std::string(static_cast<size_t>(i % 1500), static_cast<char>(i)));

  auto store = [&](const std::string& name, bool at_once) {
    const std::string dir = scope.folder().str() + name;
    std::filesystem::create_directory(dir);
    XFileSystem fs;
    fs.Mount(dir, start.cluster_size, start.highest_type, XFileSystem::kFlushed, 0);
    start.make(fs, dir);
    fs.set_append_only(start.append_only);
    std::vector<int32_t> ids;
    // The batch path takes each id from Append. The one-by-one path predicts LastId() + 1 and
    // creates that id.
    if (at_once) {
      fs.BeginAppend();
      for (const std::string& o : objects) ids.push_back(fs.Append(o));
      fs.EndAppend();
    } else {
      for (const std::string& o : objects) {
        ids.push_back(fs.LastId() + 1);
        Object(fs, ids.back(), o);
      }
    }
    for (size_t i = 0; i < objects.size(); ++i) {
      EXPECT_TRUE(fs.OpenById(ids[i]));
      EXPECT_EQ(fs.ReadObject(), objects[i]) << "object " << ids[i];
      fs.Close();
    }
    fs.Unmount();
    // CheckStore runs after unmount, on the closed files.
    EXPECT_TRUE(CheckStore(dir).problems.empty()) << CheckStore(dir).problems.front();
    return std::make_pair(dir, ids);
  };
  const auto [one_by_one, ids_one_by_one] = store("one", false);
  const auto [at_once, ids_at_once] = store("many", true);
  // Ids must match as well as bytes, and every file of the one-by-one folder must be identical in
  // the batch folder.
  EXPECT_EQ(ids_at_once, ids_one_by_one);
  for (const auto& entry : std::filesystem::directory_iterator(one_by_one)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(FileBytes(one_by_one + "/" + name) == FileBytes(at_once + "/" + name)) << name << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, XFileSystemAppend, ::testing::ValuesIn(kAppendStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XFileSystemTest, FreeListTopPastItsFileFailsTheAllocation) {
  Put(1, 5);
  // With nothing freed, fsinf0 holds only its zero word, so a top of 4000 is far past the file and
  // the allocation throws 21.
  testing::PatchI32(File("fsinf0"), 0, 4000);
  EXPECT_EQ(Code([&] { fs_.CreateById(2, 0, true); }), 21);
  // A top of 0 empties the stack, so the next create appends normally.
  testing::PatchI32(File("fsinf0"), 0, 0);
  Put(2, 5);  // the store works again once the damage is gone
  EXPECT_EQ(Get(2).size(), 5u);
}

TEST_F(XFileSystemTest, FreedClusterWhoseSuccessorDisagreesIsRefused) {
  Put(1, 700);
  ASSERT_TRUE(fs_.OpenById(1));
  fs_.Delete();
  // Cluster 682 is the freed chain's second cluster. Its prev no longer names cluster 0, so
  // popping 0 and pushing its successor throws 20.
  testing::PatchI32(File("fs"), kCluster + 4, 12345);  // successor's prev no longer points back
  EXPECT_EQ(Code([&] { fs_.CreateById(2, 0, true); }), 20);
}

TEST_F(XFileSystemTest, MountFailuresNameTheMissingPieces) {
  XFileSystem other;
  try {
    // A folder that doesn't exist can't be mounted, whatever the geometry.
    other.Mount(dir_ + "/missing", 666, 0, 2, 0);
    FAIL();
  } catch (const ErrorCode& e) {
    EXPECT_EQ(e.code(), 16);
    EXPECT_STREQ(e.what(), "Файловая система не может быть смонтирована");
  }
  std::filesystem::create_directory(dir_ + "/empty");
  try {
    // An empty folder can't be given a cluster size of -1.
    other.Mount(dir_ + "/empty", -1, 0, 2, 0);
    FAIL();
  } catch (const ErrorCode& e) {
    EXPECT_EQ(e.code(), 16);
  }
  // A 6-byte geometry file fails with the same code as the missing folder but a different message.
  testing::Truncate(File("fsclsize"), 6);
  try {
    other.Mount(dir_, 666, 0, 2, 0);
    FAIL();
  } catch (const ErrorCode& e) {
    EXPECT_EQ(e.code(), 16);
    EXPECT_STREQ(e.what(), "Файловая система повреждена");
  }
}

// What a first use cut short by a full disk leaves (an empty geometry file, empty free and
// deleted lists beside an empty cluster file) mounts as a new store; an empty geometry file
// beside clusters is damage, not a first use.
TEST_F(XFileSystemTest, AFirstUseCutShortMountsAsNew) {
  fs_.Unmount();
  // An empty geometry file, free stack and deleted list beside the empty fs file mount as a new
  // store, and a write then leaves nothing for CheckStore to report.
  for (const char* name : {"fsclsize", "fsinf0", "xidrbata"}) testing::Truncate(File(name), 0);
  XFileSystem again;
  again.Mount(dir_, 666, 0, XFileSystem::kFlushed, 0);
  ASSERT_TRUE(again.CreateById(1, 0, true));
  again.Write("x", 1);
  again.Close();
  again.Unmount();
  EXPECT_TRUE(CheckStore(dir_).problems.empty());
  // Now fs holds a cluster, so an empty geometry file counts as damage and the mount throws.
  testing::Truncate(File("fsclsize"), 0);
  EXPECT_THROW(again.Mount(dir_, 666, 0, XFileSystem::kFlushed, 0), ErrorCode);
}

}  // namespace
}  // namespace quibrel
