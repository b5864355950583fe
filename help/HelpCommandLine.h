#pragma once
// The help viewer's command line.
//
// The argument text is five space-separated tokens; more are ignored:
//   0  help file path, relative to the base folder
//   1  base folder ending in "/", or "NULL" (exactly) for the viewer's own folder
//   2  topic number, 3  window height, 4  window width (pixels)   read like atol
// The help file is token 1 followed directly by token 0. "\" in it counts as "/", so paths
// written by the Windows version of the trainer still work.
//
// The text may arrive as one argument or as several: the arguments are joined with single spaces
// and split again, so "help/Help_English.htm NULL 4 800 750" as one argument and the five tokens
// as five arguments mean the same. A path holding a space cannot be passed either way.

#include <cstdint>
#include <optional>
#include <string>

namespace quibrel::help {

struct HelpRequest {
  std::string full_path;  // base folder + help path, with "/" separators
  std::string folder;     // full_path up to and including its last "/"; empty when there is none
  std::string file_name;  // the rest of full_path
  int32_t topic = 0;
  int32_t height = 0;
  int32_t width = 0;
};

// argv[1..argc-1] joined with single spaces; empty when there are none.
std::string JoinArguments(int argc, const char* const* argv);

// The request in `text`, or nullopt when it has fewer than five tokens (the viewer then ends
// silently). `viewer_folder` replaces a base folder of "NULL" and ends with "/".
std::optional<HelpRequest> ParseHelpCommandLine(const std::string& text, const std::string& viewer_folder);

// C atol on a 32-bit long: leading white space, an optional sign, then digits; anything else
// ends the number, and no digits give 0. Out-of-range values saturate.
int32_t Atol32(const std::string& text);

}  // namespace quibrel::help
