#pragma once
// The case rule of the help file's marker and tag searches.
//
// Help files are 8-bit text. Searches run on an upper-cased copy in which bytes a-z become A-Z,
// bytes 224-255 (the small Cyrillic letters of Windows-1251) are lowered by 32, and every other
// byte stays. The copy has the same length as the original, so a position found in the copy
// cuts the original at the same place.

#include <string>
#include <string_view>

namespace quibrel::help {

inline std::string AnsiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') {
      c = static_cast<char>(b - 32);
    } else if (b >= 224) {
      c = static_cast<char>(b - 32);
    }
  }
  return upper;
}

}  // namespace quibrel::help
