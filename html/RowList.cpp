#include "html/RowList.h"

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
  engine.SetCycle(u"CycleStart", u"CycleEnd", static_cast<int32_t>(rows - 1), true);
  engine.ParseTeg();
  engine.ResetSearch();
  for (const RowColumn& column : columns) {
    engine.ResetSearch();
    for (size_t row = 0; row < rows; ++row) engine.SetInformation(column.value(row), column.tag, false, true);
  }
}

}  // namespace quibrel::html
