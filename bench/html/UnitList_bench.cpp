// Building the tree editing page's unit list (unitslist.htm and preview_ed.htm, read from a
// skin folder and written to temp/) for lists of 1,000 to 100,000 units. The time per unit
// ("per_unit") must stay flat: a fill that moved the whole page or the whole tag index per row
// would make it grow with the list.
//
// One engine serves every build, as one engine serves every page of a window, and each size is
// warmed up first: the first build of a process also pays the kernel for the first touch of its
// buffers (tens of megabytes at 100,000 units), which is not the cost of the build itself.

#include <benchmark/benchmark.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/ErrorLog.h"
#include "base/FileContents.h"
#include "base/TextConversion.h"
#include "html/EditingPage.h"
#include "html/HtmlParserW.h"

namespace {

namespace fs = std::filesystem;
using quibrel::html::EditingPage;
using quibrel::html::EditingTexts;
using quibrel::html::HtmlParserW;
using quibrel::html::PageFiles;
using quibrel::html::UnitRow;

void WritePage(const std::string& path, const std::u16string& text) {
  fs::create_directories(fs::path(path).parent_path());
  quibrel::WriteWideFile(path, u"\uFEFF" + text);
}

class Fixture {
 public:
  Fixture() {
    folder_ = (fs::temp_directory_path() / ("quibrel-bench-" + std::to_string(std::random_device{}()))).string() + "/";
    quibrel::SetProgramFolder(folder_);
    const std::string page = folder_ + "html/English/editing/";
    // A row as the skins write it: a link with the id, a radio, the name and the state.
    WritePage(page + "unitslist.htm",
              u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Units</title>"
              u"<style>.row{display:flex}</style></head><body><div class=\"list\">"
              u"<!--%CycleStart%-->\n<a class=\"row\" href=\"internal_id<!--%OnClick%-->\">"
              u"<input type=\"radio\" name=\"pick\" tabindex=\"-1\" <!--%Checked%-->>"
              u"<span class=\"name\"><!--%UnitName%--></span><span class=\"state\">"
              u"<!--%Finished%--></span></a>\n<!--%CycleEnd%--></div></body></html>");
    WritePage(page + "preview_ed.htm",
              u"<html><body><pre><!--%value%--></pre><b><!--%probability%--></b></body></html>");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// Rows view their names, as they view a knowledge list's: the names stay for the whole run.
std::vector<UnitRow> Units(size_t count) {
  static std::deque<std::u16string> names;
  while (names.size() < count)
    names.push_back(u"Question number " + quibrel::ToWide(std::to_string(names.size())) + u" of the list");
  std::vector<UnitRow> units;
  units.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    units.push_back(UnitRow{static_cast<int32_t>(i + 1), names[i], u"The answer material of that question",
                            static_cast<int32_t>(i % 4)});
  }
  return units;
}

void BM_UnitList(benchmark::State& state) {
  static Fixture fixture;
  const size_t count = static_cast<size_t>(state.range(0));
  const std::vector<UnitRow> units = Units(count);
  const PageFiles files(fixture.folder(), "English");
  const EditingTexts texts{u"Empty", u"Percent", u"Yes", u"No"};
  static HtmlParserW engine;
  EditingPage::BuildUnitPart(engine, files, texts, units);  // warm-up, untimed
  for (auto _ : state) {
    benchmark::DoNotOptimize(EditingPage::BuildUnitPart(engine, files, texts, units));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
  state.counters["per_unit"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnitList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
