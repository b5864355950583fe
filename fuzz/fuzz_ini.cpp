// Settings files: any bytes must parse without a crash, and what Save() writes must read back as
// the same parameters and comments.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <string>

#include "base/ErrorLog.h"
#include "fuzz/FuzzProgramFolder.h"
#include "base/SIniFileClass.h"

namespace {

const std::string& Folder() { return quibrel::fuzz::FuzzProgramFolder("ini"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string path = Folder() + "s.cini";
  if (!quibrel::fuzz::WriteFuzzFile(path, data, size)) abort();
  quibrel::SIniFileClass ini(path);
  for (const auto& [name, value] : ini.Parameters()) {
    if (name.empty() || name[0] == ';' || value.find('\n') != std::string::npos) abort();
    (void)ini.GetInt(name);
  }
  // What Save() would write (without its flush to disk, which would throttle the fuzzer).
  const std::string image = ini.Serialize();
  if (!quibrel::fuzz::WriteFuzzFile(path, reinterpret_cast<const uint8_t*>(image.data()), image.size())) abort();
  quibrel::SIniFileClass again(path);
  if (again.Parameters() != ini.Parameters() || again.Comments() != ini.Comments()) abort();
  return 0;
}
