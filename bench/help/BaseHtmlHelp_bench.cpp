// Reading a help file and building a topic page stay linear in the file's size, also for files
// built to defeat naive searches (thousands of topics, every "<BODY" hidden in a comment).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/ErrorLog.h"
#include "help/BaseHtmlHelp.h"
#include "help/HTMLImgClass.h"

namespace {

// The folder is created once, on first use, and the program folder is pointed at it before any
// help file is written or read there.
std::string Folder() {
  static const std::string folder = [] {
    const auto path = std::filesystem::temp_directory_path() / "quibrel-bench-help";
    std::filesystem::create_directories(path);
    quibrel::SetProgramFolder(path.string() + "/");
    return path.string() + "/";
  }();
  return folder;
}

std::string HelpFile(int topics) {
  std::string text = "<html><head><title>Bench</title></head><body>";
  for (int n = 0; n < topics; ++n) {
    const std::string number = std::to_string(n);
    // Each topic sits between numbered INDEX comment markers and adds about 270 bytes, so the file
    // grows linearly with the topic count.
    text += "<!--%INDEX" + number + "&1,2%--><h1>Topic " + number + "</h1><p>" + std::string(200, 'x') +
            "<a href=\"0000\">back</a></p><!--%/INDEX" + number + "%-->\n";
  }
  return text + "</body></html>";
}

void Write(const std::string& bytes) {
  // Every benchmark rewrites this one file, so a help object built afterwards reads the topics of
  // the current size.
  FILE* f = std::fopen((Folder() + "Help_English.htm").c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void BM_ReadHelpFile(benchmark::State& state) {
  const std::string file = HelpFile(static_cast<int>(state.range(0)));
  Write(file);
  for (auto _ : state) {
    // Building the help object inside the loop makes reading and splitting the file the timed
    // work.
    quibrel::help::BaseHtmlHelp help("Help_English.htm", Folder());
    benchmark::DoNotOptimize(help.TopicCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_ReadHelpFile)->Arg(10)->Arg(1000)->Arg(10000);

void BM_ShowIndex(benchmark::State& state) {
  Write(HelpFile(static_cast<int>(state.range(0))));
  // Built once, so that only ShowIndex is timed.
  quibrel::help::BaseHtmlHelp help("Help_English.htm", Folder());
  int32_t topic = 0;
  for (auto _ : state) {
    help.ShowIndex(topic);
    // A step of 7 shares no factor with 10 or 1000, so every topic is visited: with 10 topics the
    // order is 0, 7, 4, 1, 8, 5, 2, 9, 6, 3.
    topic = (topic + 7) % static_cast<int32_t>(help.TopicCount());
  }
}
BENCHMARK(BM_ShowIndex)->Arg(10)->Arg(1000);

// Every "<BODY" and ">" candidate inside comments: a per-candidate backward search would be
// quadratic here.
void BM_BodyBehindComments(benchmark::State& state) {
  std::string text = "<!--";
  // Only the "<body>" after the closing "-->" is a real body; each "<BODY>" repeated here lies
  // inside the comment.
  for (int64_t i = 0; i < state.range(0); ++i) text += "<BODY>";
  text += "--><body>x</body>";
  for (auto _ : state) {
    quibrel::help::HTMLImgClass img(text);
    benchmark::DoNotOptimize(img.BodyContent());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_BodyBehindComments)->Arg(1000)->Arg(100000);

}  // namespace
