#pragma once
// A private program folder for one fuzz target, so every error-log record it provokes lands in a
// folder of its own (memory-backed when /dev/shm exists) instead of the working folder. The
// folder is removed when the target exits.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/ErrorLog.h"

namespace quibrel::fuzz {

// Creates the folder on the first call and makes it the program folder; later calls return it.
inline const std::string& FuzzProgramFolder(const char* target) {
  static char made[128];  // plain storage: still valid when the atexit hook runs
  static const std::string folder = [target] {
    std::string shm = std::string("/dev/shm/quibrel-fuzz-") + target + "-XXXXXX";
    std::string tmp = std::string("/tmp/quibrel-fuzz-") + target + "-XXXXXX";
    std::string f;
    if (mkdtemp(shm.data())) f = shm + "/";
    else if (mkdtemp(tmp.data())) f = tmp + "/";
    else f = "/tmp/";
    if (f != "/tmp/") {
      std::snprintf(made, sizeof made, "%s", f.c_str());
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
      });
    }
    SetProgramFolder(f);
    return f;
  }();
  return folder;
}

}  // namespace quibrel::fuzz
