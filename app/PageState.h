#pragma once
// PageState: what the Knowledge Manager remembers between page actions. The trainer keeps one for
// its whole run, because one browser window at a time shows the pages and a new window takes up
// where the last one was.
//
//   selected_tree_id  tree picked in the tree list (or being edited); -1 for none
//   selected_unit_id  unit picked in the unit list (or being edited); -1 for none
//   new_tree          the tree form edits a tree that is not stored yet
//   new_unit          the unit form edits a unit that is not stored yet
//   sources           the source-page flags
//   window_size       the window size of the last full page build
//   import_folder     the folder of the last tree file imported; "" before the first import
//   export_folder     the folder of the last export; "" before the first (the dialog then
//                     opens on the user's documents folder)
//   unit_find         the search text of a long unit list; cleared when another tree is opened
//
// Distinct from current_unit_id (the unit being asked, TeachingFlags). Main thread only.

#include <cstdint>
#include <string>

#include "app/SourcePageFlags.h"
#include "html/PageFiles.h"

namespace quibrel::app {

struct PageState {
  int32_t selected_tree_id = -1;
  int32_t selected_unit_id = -1;
  bool new_tree = false;
  bool new_unit = false;
  SourcePageFlags sources;
  html::WindowSize window_size;
  std::string import_folder;
  std::string export_folder;
  std::u16string unit_find;
};

}  // namespace quibrel::app
