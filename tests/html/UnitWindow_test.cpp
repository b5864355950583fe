#include "html/UnitWindow.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/TextConversion.h"

namespace quibrel::html {
namespace {

// Units with ids 1..count named "Unit <id>", and a few with names a search must take literally.
// Rows only view their texts: the names live as long as the test program.
std::vector<UnitRow> Units(size_t count) {
  static std::deque<std::u16string> names;
  while (names.size() < count) names.push_back(u"Unit " + ToWide(std::to_string(names.size() + 1)));
  std::vector<UnitRow> units;
  for (size_t i = 1; i <= count; ++i) units.push_back(UnitRow{static_cast<int32_t>(i), names[i - 1], u"", 1});
  units[9].name = u"What is (a+b)*c? [x] .* \\d";
  units[19].name = u"Tom &amp; Jerry";
  units[29].name = u"ÉTÉ à Paris";
  return units;
}

std::vector<int32_t> Ids(const std::vector<UnitRow>& units, const UnitWindow& window) {
  std::vector<int32_t> ids;
  for (size_t row : window.rows) ids.push_back(units[row].id);
  return ids;
}

TEST(UnitWindowTest, ShortListIsWholeAndKeepsOrIgnoresItsSelection) {
  const auto units = Units(kWholeListLimit);
  for (int32_t asked : {7, -1, 123456}) {
    const UnitWindow window = ShowUnits(units, asked, u"", size_t{3});
    EXPECT_FALSE(window.paged);
    EXPECT_EQ(window.rows.size(), kWholeListLimit);
    EXPECT_EQ(window.selected_id, asked == 7 ? 7 : 1) << asked;
  }
  // A short list is searched too, on its one page; the selection follows the matches.
  const UnitWindow found = ShowUnits(units, 7, u"unit 5", size_t{3});
  EXPECT_FALSE(found.paged);
  EXPECT_EQ(found.pages, 1u);
  EXPECT_EQ(found.matches, found.rows.size());
  EXPECT_EQ(found.rows.size(), 111u);  // 5, 50..59, 500..599
  EXPECT_EQ(found.selected_id, 5);
  EXPECT_EQ(ShowUnits(units, 7, u"nothing like it").rows.size(), 0u);
  const UnitWindow none = ShowUnits({}, 3, u"", std::nullopt);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.selected_id, -1);
}

TEST(UnitWindowTest, LongListShowsThePageAroundTheSelectionOrTheOneAsked) {
  const auto units = Units(kWholeListLimit + 1);
  struct Case {
    int32_t selected;
    std::optional<size_t> page;
    size_t shown_page;
    int32_t first_id, last_id, selected_id;
  } cases[] = {
      {1, std::nullopt, 0, 1, 200, 1},
      {450, std::nullopt, 2, 401, 600, 450},
      {1001, std::nullopt, 5, 1001, 1001, 1001},  // the last page holds one row
      {-5, std::nullopt, 0, 1, 200, 1},           // unknown: the first unit
      {450, size_t{1}, 1, 201, 400, 201},         // paging away moves the selection along
      {450, size_t{2}, 2, 401, 600, 450},
      {450, size_t{99}, 5, 1001, 1001, 1001},     // past the end: the last page
  };
  for (const Case& c : cases) {
    const UnitWindow window = ShowUnits(units, c.selected, u"", c.page);
    const auto ids = Ids(units, window);
    ASSERT_FALSE(ids.empty());
    EXPECT_TRUE(window.paged);
    EXPECT_EQ(window.pages, 6u);
    EXPECT_EQ(window.matches, kWholeListLimit + 1);
    EXPECT_EQ(window.page, c.shown_page) << c.selected;
    EXPECT_EQ(ids.front(), c.first_id) << c.selected;
    EXPECT_EQ(ids.back(), c.last_id) << c.selected;
    EXPECT_EQ(window.selected_id, c.selected_id) << c.selected;
    EXPECT_EQ(units[window.selected].id, window.selected_id);
  }
}

TEST(UnitWindowTest, SearchIsALiteralSubstringOfTheNameAsItShowsInAnyCase) {
  const auto units = Units(20000);
  struct Case {
    std::u16string find;
    std::vector<int32_t> ids;  // the first few found
    size_t matches;
  } cases[] = {
      {u"(a+b)*c? [x] .* \\d", {10}, 1},
      {u".*", {10}, 1},
      {u"[", {10}, 1},
      {u"\\", {10}, 1},
      {u"& j", {20}, 1},     // the stored "&amp;" shows as "&"
      {u"amp;", {}, 0},
      {u"été À", {30}, 1},   // Latin-1 letters in either case
      {u"unit 1999", {1999, 19990, 19991}, 11},
      {u"UNIT 2000", {2000, 20000}, 2},
      {u"nothing like it", {}, 0},
  };
  for (const Case& c : cases) {
    const UnitWindow window = ShowUnits(units, 20000, c.find, std::nullopt);
    EXPECT_EQ(window.matches, c.matches) << ToNarrow(c.find);
    const auto ids = Ids(units, window);
    EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.begin() + std::min(ids.size(), c.ids.size())), c.ids)
        << ToNarrow(c.find);
    if (c.matches == 0) {
      EXPECT_EQ(window.pages, 1u);
      EXPECT_EQ(window.selected_id, 20000);  // nothing to move it to
    } else if (c.matches == 2) {
      EXPECT_EQ(window.selected_id, 20000);  // the selection matches and stays
    } else {
      EXPECT_EQ(window.selected_id, c.ids.front());
    }
  }
}

TEST(UnitWindowTest, PageNumbersAreDigitsOnly) {
  const std::pair<std::string, std::optional<size_t>> cases[] = {
      {"1", 1},         {"42", 42},         {"0042", 42},        {"9999999", 9999999},
      {"0", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt}, {"+3", std::nullopt},
      {" 3", std::nullopt}, {"3a", std::nullopt}, {"1e3", std::nullopt}, {"99999999", std::nullopt},
      {"18446744073709551617", std::nullopt},
  };
  for (const auto& [text, page] : cases) EXPECT_EQ(ParsePageNumber(text), page) << text;
}

}  // namespace
}  // namespace quibrel::html
