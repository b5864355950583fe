// Page addresses: the input is UTF-16 text split into address, keyword and separator at the
// first two 0xFFFF units. Any input must either fail with an ErrorMessage and leave the address
// as it was, or give non-negative ids and the plain action name.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/ErrorLog.h"
#include "fuzz/FuzzProgramFolder.h"
#include "base/Errors.h"
#include "base/ParseIdList.h"

namespace {

const std::string& Folder() { return quibrel::fuzz::FuzzProgramFolder("idlist"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  static unsigned runs = 0;
  if (++runs % 4096 == 0) unlink((Folder() + "errorlog.txt").c_str());  // keep the log small
  (void)Folder();

  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  std::u16string parts[3] = {u"", u"super_id", u"&"};
  size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    size_t end = k < 2 ? text.find(u'\xFFFF', start) : std::u16string::npos;
    parts[k] = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  // The separator is a C string: it ends at its first NUL unit.
  const char16_t* separator = parts[2].c_str();

  std::u16string address = parts[0];
  try {
    auto ids = quibrel::ParseIdList(address, parts[1], separator);
    for (int32_t id : ids)
      if (id < 0) abort();
    if (ids.Count() > 0 && address != u"\\" + parts[1]) abort();
    if (ids.Count() == 0 && address != parts[0]) abort();
  } catch (const quibrel::ErrorMessage&) {
    if (address != parts[0]) abort();
  }
  return 0;
}
