/*
 * Single variables are dropped whole, while the two lists are split on ':' and rebuilt from their
 * absolute entries only, all through getenv, setenv and unsetenv on the live environment.
 */
#include "base/XdgEnvironment.h"

#include <cstdlib>
#include <string>

namespace quibrel {

void IgnoreRelativeXdgVariables() {
  for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                           "XDG_STATE_HOME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '/') unsetenv(name);
  }
  for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    const std::string list = value;
    std::string kept;
    size_t start = 0;
    // The <= also reads the empty piece after a trailing ':': "/usr/share:rel:/opt:" yields
    // "/usr/share", "rel", "/opt" and "", and keeps "/usr/share:/opt".
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      const std::string entry = list.substr(start, end - start);
      if (!entry.empty() && entry[0] == '/') kept += (kept.empty() ? "" : ":") + entry;
      start = end + 1;
    }
    // A list that keeps every entry is not rewritten; an empty value stays set.
    if (kept == list) continue;
    if (kept.empty()) {
      unsetenv(name);
    } else {
      setenv(name, kept.c_str(), 1);
    }
  }
}

}  // namespace quibrel
