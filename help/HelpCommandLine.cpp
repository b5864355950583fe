/*
 * Rebuilds the viewer's argument text and reads a HelpRequest from it: the text is split on
 * spaces, the path is joined and cut into folder and file name, and the three numbers go through
 * Atol32.
 */
#include "help/HelpCommandLine.h"

#include <limits>

#include "help/GapParser.h"

namespace quibrel::help {

std::string JoinArguments(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

int32_t Atol32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  // Accumulation stops at 2^31 so value never overflows; a "-" sign then gives exactly INT32_MIN,
  // while without it the value saturates to INT32_MAX.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<int32_t>(-value);
  return value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(value);
}

std::optional<HelpRequest> ParseHelpCommandLine(const std::string& text, const std::string& viewer_folder) {
  const GapParser tokens(text, ' ');
  if (tokens.Count() < 5) return std::nullopt;

  HelpRequest request;
  // Only the exact token "NULL" selects the viewer folder; token 0 is appended with no separator,
  // so the base must end in "/".
  const std::string& base = tokens[1] == "NULL" ? viewer_folder : tokens[1];
  request.full_path = base + tokens[0];
  for (char& c : request.full_path) {
    if (c == '\\') c = '/';
  }
  const size_t slash = request.full_path.rfind('/');
  if (slash != std::string::npos) {
    request.folder = request.full_path.substr(0, slash + 1);
    request.file_name = request.full_path.substr(slash + 1);
  } else {
    request.file_name = request.full_path;
  }
  request.topic = Atol32(tokens[2]);
  request.height = Atol32(tokens[3]);
  request.width = Atol32(tokens[4]);
  return request;
}

}  // namespace quibrel::help
