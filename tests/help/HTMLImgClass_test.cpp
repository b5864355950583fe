/*
 * Checks that HTMLImgClass finds the text between the first body start tag and the last body end
 * tag that lie outside comments and scripts, matched in any letter case. When there is no such
 * pair it reports no body, empty content and offsets of -1.
 */
#include "help/HTMLImgClass.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quibrel::help {
namespace {

TEST(HTMLImgClassTest, LocatesBodyOutsideCommentsAndScripts) {
  const struct {
    const char* html;
    std::optional<std::string> body;  // nullopt: no usable body
  } cases[] = {
      {"<html><body bgcolor=x>A</body></html>", "A"},
      {"<HTML><Body>a\xe0</BODY></HTML>", "a\xe0"},
      {"<!-- <body> --><BODY>B</BODY>", "B"},
      {"<script>var s='<body>';</script><body>C</body>", "C"},
      {"<SCRIPT>s='</body>'</SCRIPT><body>D</body><!-- </body> -->", "D"},
      {"<body>E</body>x</body>", "E</body>x"},
      {"<body><!-- a --></body>", "<!-- a -->"},
      {"<body></body>", ""},
      {"<!-- unclosed <body>x</body>", std::nullopt},
      {"<script><body>x</body>", std::nullopt},
      {"no tags at all", std::nullopt},
      {"<body>start only", std::nullopt},
      {"</body> end before start <body>", std::nullopt},
      {"<body", std::nullopt},
  };
  // An unclosed comment or script hides everything after it, so those cases expect no body.
  // Without a body, BodyContent must come back empty rather than failing.
  for (const auto& c : cases) {
    const HTMLImgClass img(c.html);
    EXPECT_EQ(img.HasBody(), c.body.has_value()) << c.html;
    if (c.body) {
      EXPECT_EQ(img.BodyContent(), *c.body) << c.html;
    } else {
      EXPECT_EQ(img.BodyContent(), "") << c.html;
    }
  }
}

TEST(HTMLImgClassTest, PositionsAreOffsetsIntoTheText) {
  const HTMLImgClass img("<body x>abc</body>");
  // The start 8 is just past the 8 characters of "<body x>", and the end 11 is where "</body>"
  // begins, right after "abc".
  EXPECT_EQ(img.BodyContentStart(), 8);
  EXPECT_EQ(img.BodyContentEnd(), 11);
  EXPECT_EQ(HTMLImgClass("x").BodyContentStart(), -1);
  EXPECT_EQ(HTMLImgClass("x").BodyContentEnd(), -1);
}

}  // namespace
}  // namespace quibrel::help
