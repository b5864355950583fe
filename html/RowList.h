#pragma once
// RowList: fills a list template whose one row lies between "CycleStart" and "CycleEnd".
//
// For n rows the row is repeated to n copies and then each column tag is filled for every row,
// column after column, each column a forward sweep from the top: a row's tags may stand in any
// order in its markup, and the whole list costs time linear in the page. With no row the block
// and both markers are deleted.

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
