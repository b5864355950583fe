#pragma once
// The record fields the page builders show, taken out of the knowledge lists by the caller so
// the builders need no store. Texts are as stored (HTML-escaped).

#include <cstdint>
#include <string>
#include <string_view>

namespace quibrel::html {

struct TreeRow {
  int32_t id = 0;
  std::u16string name;
  std::u16string description;
  double remaining_percent = 100.0;
  uint32_t unit_count = 0;  // ids in the tree's unit_ids
  // Shown right after the count, inside its brackets (how many of them could not be read), as
  // the program's own words; empty when nothing is known to be missing.
  std::u16string count_note;
};

// A unit's texts are views into the caller's list, which outlives the page build: a tree of
// 100,000 units would otherwise copy every text for every page of its list.
struct UnitRow {
  int32_t id = 0;
  std::u16string_view name;
  std::u16string_view description;
  int32_t remaining = 0;
};

// The tree form of the tree editing page.
struct TreeForm {
  std::u16string name;
  std::u16string description;
  uint32_t repeat_percent = 15;
  uint32_t default_count = 3;
};

}  // namespace quibrel::html
