/*
 * Checks a weighted picker that hands out option ids in passes: over each pass every option comes
 * back exactly as often as its reduced weight, whatever the random source returns. Each test
 * builds a picker, sets options as id and percentage pairs, and calls Choose. The first test
 * repeats every case under four sources, including ones stuck at the extremes and a counter, to
 * show the pass counts do not depend on the draws. The remaining tests pin the order for equal
 * weights, the range of positions drawn, the reset on new options, and the logged error when no
 * weight is left.
 */
#include "teaching/ObyOnePercents.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

using Options = ObyOnePercents::Options;

// Sources of table positions that try to break the pass accounting: stuck low, stuck high,
// stepping, and the real one.
const std::map<std::string, std::function<ObyOnePercents::RandomSource()>> kSources = {
    {"zero", [] { return [] { return 0u; }; }},
    {"max", [] { return [] { return 0xffffffffu; }; }},
    {"counter", [] { return [n = 0u]() mutable { return n++; }; }},
    {"real", [] { return ObyOnePercents::RandomSource{}; }},
};

ObyOnePercents Make(const std::string& source) {
  // A source entry that returns an empty RandomSource, as "real" does, selects the picker's
  // default constructor instead of handing it an empty function.
  ObyOnePercents::RandomSource s = kSources.at(source)();
  return s ? ObyOnePercents(s) : ObyOnePercents();
}

TEST(ObyOnePercentsTest, EveryPassReturnsEachOptionExactlyItsWeight) {
  struct Case {
    Options options;
    std::vector<uint32_t> reduced;
  } cases[] = {
      {{{1, 15}, {2, 85}}, {3, 17}},
      {{{1, 1}, {2, 1}}, {1, 1}},
      {{{1, 0}, {2, 100}}, {0, 100}},
      {{{1, 100}, {2, 0}}, {100, 0}},
      {{{1, 40}, {2, 60}}, {2, 3}},
      {{{7, 50}}, {1}},
      {{{1, 150}, {2, -50}}, {100, 0}},  // an unchecked repeat percentage above 100
      {{{1, -5}, {2, 105}}, {0, 100}},
  };
  for (const Case& c : cases) {
    for (const auto& [name, _] : kSources) {
      SCOPED_TRACE(name + " source, first weight " + std::to_string(c.options[0].second));
      ObyOnePercents picker = Make(name);
      picker.SetOptions(c.options);
      ASSERT_EQ(picker.Weights(), c.reduced);
      // A pass is the sum of the reduced weights: for 15 and 85 that is 3 + 17 = 20 draws, and
      // each of four passes in a row must hold option 1 three times and option 2 seventeen times.
      uint32_t pass = 0;
      for (uint32_t w : c.reduced) pass += w;
      for (int p = 0; p < 4; ++p) {
        std::map<int32_t, uint32_t> seen;
        for (uint32_t i = 0; i < pass; ++i) ++seen[picker.Choose()];
        for (size_t o = 0; o < c.options.size(); ++o) {
          EXPECT_EQ(seen[c.options[o].first], c.reduced[o]) << "pass " << p << ", option " << o;
        }
      }
    }
  }
}

TEST(ObyOnePercentsTest, EqualWeightsAlternateStartingWithTheFirst) {
  ObyOnePercents picker(ObyOnePercents::RandomSource{[] { return 12345u; }});
  picker.SetOptions({{1, 1}, {2, 1}});
  std::vector<int32_t> got;
  for (int i = 0; i < 6; ++i) got.push_back(picker.Choose());
  EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 1, 2, 1, 2}));
}

TEST(ObyOnePercentsTest, LastTablePositionIsNeverDrawn) {
  // Table of 20: [1 1 1 2 ... 2]. A draw of 19 taken modulo 19 lands on position 0, an option-1
  // entry; taken modulo 20 it would land on the last entry, option 2.
  ObyOnePercents picker(ObyOnePercents::RandomSource{[] { return 19u; }});
  picker.SetOptions({{1, 15}, {2, 85}});
  EXPECT_EQ(picker.Choose(), 1);
}

TEST(ObyOnePercentsTest, NewOptionsStartANewPass) {
  ObyOnePercents picker(ObyOnePercents::RandomSource{[] { return 0u; }});
  picker.SetOptions({{1, 1}, {2, 1}});
  EXPECT_EQ(picker.Choose(), 1);
  picker.SetOptions({{5, 1}, {6, 1}});
  EXPECT_EQ(picker.Choose(), 5);
  EXPECT_EQ(picker.Choose(), 6);
}

TEST(ObyOnePercentsTest, NothingToDrawIsLoggedAndRaised) {
  // The first entry is never passed to SetOptions, so it checks a picker that was never given
  // options; the second gives options whose weights are all zero.
  const Options nothing[] = {{}, {{1, 0}, {2, 0}}};
  bool before_set_options = true;
  for (const Options& options : nothing) {
    testing::ProgramFolderScope scope;
    ObyOnePercents picker;
    if (!before_set_options) picker.SetOptions(options);
    before_set_options = false;
    try {
      picker.Choose();
      ADD_FAILURE() << "expected a failure";
    } catch (const ErrorMessage& e) {
      EXPECT_STREQ(e.what(), "No probabilities found");
    }
    EXPECT_NE(scope.Log().find("secondary\\ObyOnePercents\\ObyOnePercents line 65: No probabilities found"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace quibrel
