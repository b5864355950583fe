// Language files: any bytes must load without a crash, every loaded key must be found again, and
// no key or text may keep a line end.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <string>

#include "base/ErrorLog.h"
#include "base/Localization.h"

namespace {

char g_made[64];  // the folder to remove at exit; plain storage outlives every destructor

void RemoveFolder() {
  std::error_code ec;
  if (g_made[0] != '\0') std::filesystem::remove_all(g_made, ec);
}

const std::string& Folder() {
  static const std::string folder = [] {
    // Memory-backed when possible: every run writes a file.
    char name[] = "/dev/shm/quibrel-fuzz-loc-XXXXXX";
    char fallback[] = "/tmp/quibrel-fuzz-loc-XXXXXX";
    std::string f = mkdtemp(name)       ? std::string(name) + "/"
                    : mkdtemp(fallback) ? std::string(fallback) + "/"
                                        : std::string("/tmp/");
    if (f != "/tmp/") {
      snprintf(g_made, sizeof g_made, "%s", f.c_str());
      std::atexit(RemoveFolder);
    }
    quibrel::SetProgramFolder(f);
    return f;
  }();
  return folder;
}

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
