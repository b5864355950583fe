// Help files and viewer command lines: any bytes must give topics or a clean error, never a crash
// or a hang, and every page must hold its topic inside the file's frame.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/ErrorLog.h"
#include "fuzz/FuzzProgramFolder.h"
#include "base/Errors.h"
#include "help/BaseHtmlHelp.h"
#include "help/HTMLImgClass.h"
#include "help/HelpCommandLine.h"
#include "help/HelpLink.h"

namespace {

const std::string& Folder() { return quibrel::fuzz::FuzzProgramFolder("help"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  using namespace quibrel::help;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string folder = Folder();
  // Each input's errors are its own; the log must not grow for the whole run.
  unlink((folder + "errorlog.txt").c_str());

  (void)ParseHelpCommandLine(bytes, folder);
  (void)ClassifyHelpLink(bytes, folder + "orveltemphelp.htm");
  const HTMLImgClass img(bytes);
  if (img.HasBody() && img.BodyContent().size() > bytes.size()) abort();

  if (!quibrel::fuzz::WriteFuzzFile(folder + "Help_English.htm", data, size)) return 0;
  try {
    BaseHtmlHelp help("Help_English.htm", folder);
    const size_t entries = help.Entries().size();
    for (size_t i = 0; i < entries && i < 64; ++i) {
      const IndexHelp& entry = help.ShowIndex(static_cast<int32_t>(i));
      if (entry.text.empty()) abort();
      if (help.BuildPage(entry).find(entry.text) == std::string::npos) abort();
    }
    help.ShowIndex(-1);
    try {
      help.ShowIndex(static_cast<int32_t>(entries));
      abort();
    } catch (const quibrel::ErrorMessage&) {
    }
  } catch (const quibrel::ErrorMessage&) {
  } catch (const quibrel::ErrorCode&) {
    // The log itself could not be written: reported as code 10 by design.
  }
  return 0;
}
