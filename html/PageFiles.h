#pragma once
// PageFiles: where one page build reads its templates and writes its pages.
//
//   templates          <pages>html/<language>/<page>/<file>   (the active skin's working copy)
//   window-size file   <pages>html/English/<page>/skin.cini   (whatever the language)
//   window file        <pages>html/English/<page>/matrix.neo
//   generated pages    <pages>temp/<file>                       (overwritten by every build)
//
// <pages> is the pages folder (DataFolders::pages): the program folder itself when that is
// self-contained.
//
// A value object; copy freely. The language becomes a folder name, so it must be a single plain
// name (no separator, not "." or ".."): anything else is refused at construction with a logged
// "Unknown language folder" before any path is formed from it.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quibrel::html {

class HtmlParserW;

// Outer window size in pixels for one page, from its "skin.cini".
struct WindowSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

class PageFiles {
 public:
  // Page folder names.
  static constexpr std::string_view kTreeManager = "treemanager";
  static constexpr std::string_view kEditing = "editing";
  static constexpr std::string_view kUnitManager = "unitmanager";
  static constexpr std::string_view kQuestion = "question";
  // The frame of a page's window shell (run.htm) that shows the page itself.
  static constexpr char kPageFrame[] = "PAGE";

  // `program_folder`: the pages folder, ending in "/".
  PageFiles(std::string program_folder, std::string language);

  std::string Template(std::string_view page, std::string_view file) const;
  std::string Output(std::string_view file) const;
  std::string EnglishFile(std::string_view page, std::string_view file) const;
  // Where every full page build sends the window: temp/run.htm.
  std::string StartPage() const { return Output("run.htm"); }

  // Loads the page's template `file`, indexes it, resets the search, runs `fills` and writes the
  // result to temp/<file>, creating temp/ when missing. Engine and file failures pass through.
  void Fill(HtmlParserW& engine, std::string_view page, std::string_view file,
            const std::function<void(HtmlParserW&)>& fills) const;
  // Copies the page's `files` into temp/, replacing what is there. A failed copy is not
  // reported: the page then shows whatever temp/ held.
  void Copy(std::string_view page, std::initializer_list<std::string_view> files) const;
  // "WIDTH" and "HEIGHT" of the page's skin.cini (a missing file fails as the settings file does).
  WindowSize ReadWindowSize(std::string_view page) const;

  const std::string& program_folder() const { return program_folder_; }
  const std::string& language() const { return language_; }

 private:
  std::string program_folder_;
  std::string language_;
};

}  // namespace quibrel::html
