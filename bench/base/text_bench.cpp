// Text helpers on the sizes the trainer meets: page templates of about a megabyte converted and
// written whole, a few thousand unit names sorted case-insensitively, a language file of a few
// hundred entries loaded and looked up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/FileContents.h"
#include "base/Localization.h"
#include "base/TextConversion.h"
#include "base/TextMatching.h"

namespace {

using namespace quibrel;

// A mix of Latin, accented Latin and Cyrillic, as record texts are.
std::u16string MixedText(size_t units) {
  // None of the pieces holds a surrogate, so cutting the text at any length leaves no lone
  // surrogate for the converters.
  const std::u16string pieces[] = {u"Question ", u"\u00E9t\u00E9 ", u"\u0416\u0443\u0440\u043D\u0430\u043B ",
                                   u"<b>tag</b> "};
  std::u16string text;
  // Whole pieces are appended in turn until the length is reached; the resize below then cuts to
  // exactly `units` code units, possibly mid-piece.
  for (size_t i = 0; text.size() < units; ++i) text += pieces[i % 4];
  text.resize(units);
  return text;
}

void BM_ToNarrow(benchmark::State& state) {
  const std::u16string text = MixedText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ToNarrow(text));
  // Each UTF-16 unit is two bytes, so the 1 << 20 case counts 2 MiB of input per iteration.
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ToNarrow)->Arg(1 << 10)->Arg(1 << 20);

void BM_ToWide(benchmark::State& state) {
  // The input is the narrow form of the same text, so the byte count comes from its size, which
  // exceeds the unit count because the accented and Cyrillic letters take two bytes each in UTF-8.
  const std::string text = ToNarrow(MixedText(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(ToWide(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ToWide)->Arg(1 << 10)->Arg(1 << 20);

void BM_SortNamesNoCase(benchmark::State& state) {
  // A fixed seed gives the same names on every run, so results stay comparable.
  std::mt19937 rng(7);
  const std::u16string text = MixedText(1 << 16);
  std::vector<std::string> names;
  for (int i = 0; i < state.range(0); ++i)
    names.push_back(ToNarrow(text.substr(rng() % (text.size() - 40), 8 + rng() % 30)));
  for (auto _ : state) {
    // Sorting a fresh copy makes each iteration start from the same unsorted order; the copy is
    // part of the timed work.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortNamesNoCase)->Arg(1000)->Arg(10000);

void BM_WriteThenReadWideFile(benchmark::State& state) {
  const std::string path = std::filesystem::temp_directory_path() /
                           ("quibrel-bench-" + std::to_string(::getpid()) + ".htm");
  const std::u16string text = MixedText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    WriteWideFile(path, text);
    benchmark::DoNotOptimize(ReadWideFile(path));
  }
  std::filesystem::remove(path);
  // Four bytes per unit: each of the two-byte units is written once and read back once.
  state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}
BENCHMARK(BM_WriteThenReadWideFile)->Arg(1 << 20);

void BM_LoadLanguageAndFetchEveryText(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("quibrel-bench-loc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The language file starts with a byte-order mark, then holds, per key, the key, its text and a
  // blank line, all with CRLF endings.
  std::u16string file = u"\uFEFF";
  std::vector<std::u16string> keys;
  for (int i = 0; i < state.range(0); ++i) {
    keys.push_back(u"key_" + ToWide(std::to_string(i)));
    file += keys.back() + u"\r\n" + MixedText(60) + u"\r\n\r\n";
  }
  WriteWideFile((folder / "English.loc").string(), file);
  for (auto _ : state) {
    // The loader is built and loaded anew each iteration, so loading is timed along with every
    // lookup.
    Localization loc(folder.string());
    loc.Load("English");
    for (const auto& k : keys) benchmark::DoNotOptimize(loc.GetNarrow(k));
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LoadLanguageAndFetchEveryText)->Arg(150);

}  // namespace
