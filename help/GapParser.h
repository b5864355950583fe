#pragma once
// Splits a text into tokens at one separator byte.
//
// Runs of separators, and separators at either end, produce no empty tokens. No other byte
// separates (a tab belongs to its token) and there is no quoting.

#include <string>
#include <string_view>
#include <vector>

namespace quibrel::help {

class GapParser {
 public:
  GapParser(std::string_view text, char separator);

  const std::vector<std::string>& Tokens() const { return tokens_; }
  size_t Count() const { return tokens_.size(); }
  const std::string& operator[](size_t i) const { return tokens_.at(i); }

 private:
  std::vector<std::string> tokens_;
};

}  // namespace quibrel::help
