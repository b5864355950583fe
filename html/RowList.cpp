#include "html/RowList.h"

#include <algorithm>
#include <climits>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "html/HtmlParserW.h"

namespace quibrel::html {

namespace {
constexpr uint32_t kLineTooManyRows = 30;
}

void FillRows(HtmlParserW& engine, size_t rows, const std::vector<RowColumn>& columns) {
  if (rows == 0) {
    engine.DelInformationX(u"CycleStart", u"CycleEnd");
    return;
  }
  if (rows > static_cast<size_t>(INT32_MAX)) {
    RaiseMessage(source::kHtmlParserW, kLineTooManyRows, "SetCycle");
  }
  // The order of the column tags inside the row, read from the index before the copies exist.
  std::vector<const RowColumn*> order;
  bool inside = false;
  for (const auto& [position, name] : engine.IndexedTags()) {
    if (name == u"CycleStart") inside = true;
    if (name == u"CycleEnd" && inside) break;
    if (!inside) continue;
    for (const RowColumn& column : columns) {
      if (column.tag == name &&
          std::find(order.begin(), order.end(), &column) == order.end()) {
        order.push_back(&column);
      }
    }
  }
  // A column missing from the row is filled last, so the engine reports it as missing.
  for (const RowColumn& column : columns) {
    if (std::find(order.begin(), order.end(), &column) == order.end()) order.push_back(&column);
  }
  engine.SetCycle(u"CycleStart", u"CycleEnd", static_cast<int32_t>(rows - 1), true);
  engine.ParseTeg();
  engine.ResetSearch();
  for (size_t row = 0; row < rows; ++row) {
    for (const RowColumn* column : order) engine.SetInformation(column->value(row), column->tag, false, true);
  }
}

}  // namespace quibrel::html
