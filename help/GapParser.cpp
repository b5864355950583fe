/*
 * Builds tokens from each maximal run of non-separator bytes; a separator only ends a non-empty
 * token.
 */
#include "help/GapParser.h"

namespace quibrel::help {

GapParser::GapParser(std::string_view text, char separator) {
  std::string token;
  for (char c : text) {
    if (c != separator) {
      token += c;
    } else if (!token.empty()) {
      tokens_.push_back(std::move(token));
      token.clear();
    }
  }
  if (!token.empty()) tokens_.push_back(std::move(token));
}

}  // namespace quibrel::help
