#pragma once
// RowList: fills a list template whose one row lies between "CycleStart" and "CycleEnd".
//
// For n rows the row is repeated to n copies and then the rows are filled top to bottom, each
// row's tags in the order they stand in the row's markup (whatever the order of the columns
// given), so the whole list is one forward pass and costs time linear in the page. Every column
// tag must stand once in the row. With no row the block and both markers are deleted.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quibrel::html {

class HtmlParserW;

struct RowColumn {
  std::u16string tag;
  // The value for row i (0-based), inserted in place of that row's tag.
  std::function<std::u16string(size_t row)> value;
};

void FillRows(HtmlParserW& engine, size_t rows, const std::vector<RowColumn>& columns);

}  // namespace quibrel::html
