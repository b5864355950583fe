// Knowledge-tree files: any bytes are either refused or parsed into a tree whose file form
// parses back to the same tree (escaping done once is not done again).
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ErrorLog.h"
#include "fuzz/FuzzProgramFolder.h"
#include "store/KnowledgeTreeFile.h"

namespace {

void InitFolder() { (void)quibrel::fuzz::FuzzProgramFolder("knw"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  InitFolder();
  using quibrel::KnowledgeTreeFile;
  KnowledgeTreeFile file;
  std::string problem;
  if (!KnowledgeTreeFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &file, &problem)) {
    if (problem.empty()) abort();
    return 0;
  }
  const std::string again = KnowledgeTreeFile::Encode(file.tree, file.units);
  KnowledgeTreeFile back;
  if (!KnowledgeTreeFile::Parse(again, &back, &problem)) abort();
  if (back.tree.name != file.tree.name || back.tree.description != file.tree.description ||
      back.units.size() != file.units.size())
    abort();
  for (size_t i = 0; i < back.units.size(); ++i)
    if (back.units[i].name != file.units[i].name || back.units[i].remaining != file.units[i].remaining) abort();
  for (char16_t c : file.tree.name)
    if (c == u'<' || c == u'>' || c == u'"') abort();
  return 0;
}
