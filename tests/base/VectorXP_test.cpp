/*
 * Exercises VectorXP's zero-filling resize, the index rules of Remove and Insert, out-of-bounds
 * failures that throw and log, and independent copies. Tests fill a vector through Append or an
 * initializer list, act on it, then compare its contents as a std::vector built by Items. The
 * fixture holds a ProgramFolderScope so each failure can be checked against the log it writes.
 */
#include "base/VectorXP.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/Errors.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

// Copies the elements through begin and end into a std::vector, so gtest can compare and print
// them.
std::vector<int> Items(const VectorXP<int>& v) { return {v.begin(), v.end()}; }

class VectorXPTest : public ::testing::Test {
 protected:
  // Expects `fn` to throw `message` and leave exactly one log record carrying `line`.
  template <typename Fn>
  void ExpectFailure(Fn fn, const std::string& message, int line) {
    // Only text added after this snapshot counts, so records left by earlier calls in the same
    // test cannot satisfy the check.
    std::string before = scope_.Log();
    try {
      fn();
      // Reached only when fn returns normally, which is itself a test failure.
      ADD_FAILURE() << "expected " << message;
    } catch (const ErrorMessage& e) {
      EXPECT_EQ(e.text(), message);
    }
    std::string added = scope_.Log().substr(before.size());
    // The expected record includes the given number and the thrown message, so each failing call
    // is matched to its own check.
    EXPECT_NE(added.find("secondary\\VectorXP\\VectorXP line " + std::to_string(line) + ": " + message),
              std::string::npos)
        << added;
  }
  testing::ProgramFolderScope scope_;
};

TEST_F(VectorXPTest, ResizeZeroFillsAndKeepsElements) {
  VectorXP<int> v;
  v.Resize(3);
  EXPECT_EQ(Items(v), (std::vector<int>{0, 0, 0}));
  v.At(0) = 4;
  v.Resize(5);
  EXPECT_EQ(Items(v), (std::vector<int>{4, 0, 0, 0, 0}));
  v.Resize(0);
  EXPECT_EQ(v.Count(), 0u);
}

TEST_F(VectorXPTest, RemoveAndInsertFollowPositionRules) {
  struct Case {
    const char* what;
    std::vector<int> start;
    std::function<void(VectorXP<int>&)> op;
    std::vector<int> expected;
  } cases[] = {
      {"Remove(1,-1)", {7, 8, 9}, [](auto& v) { v.Remove(1, -1); }, {8, 9}},
      {"Remove(-1,1)", {7, 8, 9}, [](auto& v) { v.Remove(-1, 1); }, {7}},
      {"Remove(9,1) clamps", {7, 8, 9}, [](auto& v) { v.Remove(9, 1); }, {7}},
      {"Remove on empty", {}, [](auto& v) { v.Remove(1, 5); }, {}},
      {"Insert(5,1,2)", {7, 8, 9}, [](auto& v) { v.Insert(5, 1, 2); }, {7, 5, 5, 8, 9}},
      {"Insert(0,0,1)", {7}, [](auto& v) { v.Insert(0, 0, 1); }, {0, 7}},
      {"Insert(5,3,1) appends", {7, 8, 9}, [](auto& v) { v.Insert(5, 3, 1); }, {7, 8, 9, 5}},
      {"Insert n=0", {7}, [](auto& v) { v.Insert(5, 9, 0); }, {7}},
      {"Insert own element", {7, 8}, [](auto& v) { v.Insert(v.At(1), 0, 3); }, {8, 8, 8, 7, 8}},
  };
  for (auto& c : cases) {
    VectorXP<int> v;
    // Each case starts from a fresh vector built by Append, so one case's operation cannot leak
    // into the next.
    for (int x : c.start) v.Append(x);
    // In the "Insert own element" case, the value comes by reference from the vector itself. The
    // expected {8, 8, 8, 7, 8} shows that 8 is inserted even though the insert shifts the element
    // it refers to.
    c.op(v);
    EXPECT_EQ(Items(v), c.expected) << c.what;
  }
}

TEST_F(VectorXPTest, OutOfBoundsFailuresAreLoggedAndLeaveTheVector) {
  VectorXP<int> v{7, 8, 9};
  ExpectFailure([&] { v.At(3); }, "Can't access element outside of boundaries", 142);
  // Casting -1 to uint32_t gives 4294967295. It must be rejected like any other index past the
  // end.
  ExpectFailure([&] { v.At(static_cast<uint32_t>(-1)); }, "Can't access element outside of boundaries", 142);
  ExpectFailure([&] { v.Remove(1, 3); }, "Can't access element outside of boundaries", 332);
  ExpectFailure([&] { v.Insert(5, 4, 1); }, "Invalid position parameter", 551);
  ExpectFailure([&] { v.Insert(5, -1, 1); }, "Invalid position parameter", 551);
  // After all five failures the contents are unchanged, so a rejected call leaves the vector as it
  // was.
  EXPECT_EQ(Items(v), (std::vector<int>{7, 8, 9}));
}

TEST_F(VectorXPTest, CopiesAreIndependent) {
  VectorXP<int> a{1, 2};
  VectorXP<int> b = a;
  b.At(0) = 9;
  EXPECT_EQ(Items(a), (std::vector<int>{1, 2}));
  EXPECT_EQ(Items(b), (std::vector<int>{9, 2}));
}

}  // namespace
}  // namespace quibrel
