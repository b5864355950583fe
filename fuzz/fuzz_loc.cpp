// Language files: any bytes must load without a crash, every loaded key must be found again, and
// no key or text may keep a line end.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <string>

#include "base/ErrorLog.h"
#include "fuzz/FuzzProgramFolder.h"
#include "base/Localization.h"

namespace {

const std::string& Folder() { return quibrel::fuzz::FuzzProgramFolder("loc"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  FILE* f = std::fopen((Folder() + "Any.loc").c_str(), "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  quibrel::Localization loc(Folder());
  loc.Load("Any");
  for (const auto& [key, text] : loc.Entries()) {
    if (key.empty() || key[0] == u'\r' || key[0] == u'\n') abort();
    if (key.back() == u'\r' || key.back() == u'\n') abort();
    if (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) abort();
    (void)loc.GetNarrow(key);  // present, so it must not throw
  }
  return 0;
}
