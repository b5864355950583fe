#pragma once
// Finds the body of an HTML page so that a help topic can take its place.
//
// The body content runs from just after the ">" that closes the first "<BODY" start tag up to the
// last "</BODY". Tags, and the ">" that closes the start tag, count only outside comments and
// scripts; the searches ignore case (UpperCyrillic). A position lies inside a comment when the nearest
// "<!--" at or before it exists and no "-->" starts between the two; the same with "<SCRIPT" and
// "</SCRIPT" for scripts.
//
// The object keeps a view of the text: the caller keeps the text alive and unchanged while the
// object is used. Every query is one linear pass over the text.

#include <cstdint>
#include <string>
#include <string_view>

namespace quibrel::help {

class HTMLImgClass {
 public:
  explicit HTMLImgClass(std::string_view text);

  // Position just after the body start tag, or -1 when no usable "<BODY ... >" exists.
  int64_t BodyContentStart() const;
  // Position of the last usable "</BODY", or -1.
  int64_t BodyContentEnd() const;
  // True when both ends exist and the start does not lie after the end.
  bool HasBody() const;
  // The text between the two ends; empty when !HasBody().
  std::string_view BodyContent() const;

 private:
  std::string_view text_;
  std::string upper_;
};

}  // namespace quibrel::help
