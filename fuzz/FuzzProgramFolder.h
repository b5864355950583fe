#pragma once
// A private program folder for one fuzz target, so every error-log record it provokes lands in a
// folder of its own (memory-backed when /dev/shm exists) instead of the working folder. The
// folder is removed when the target exits. Also the one way targets put an input into a file.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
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

// Writes (or with `append`, adds) the input to `path`. False when the file cannot be written even
// after recreating its folder (something else cleaned the temp folder away).
inline bool WriteFuzzFile(const std::string& path, const uint8_t* data, size_t size, bool append = false) {
  const char* mode = append ? "ab" : "wb";
  FILE* f = std::fopen(path.c_str(), mode);
  if (!f) {
    mkdir(std::filesystem::path(path).parent_path().c_str(), 0700);
    f = std::fopen(path.c_str(), mode);
  }
  if (!f) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written;
}

}  // namespace quibrel::fuzz
