#include "halmond/MatrixFile.h"

#include <gtest/gtest.h>

namespace quibrel::halmond {
namespace {

TEST(MatrixFile, Parse) {
  struct Case {
    std::string text;
    bool borderless;
    int corner;
    int opacity;
  };
  const Case cases[] = {
      {"", true, 0, 100},
      {"; comment\r\nBORDERLESS\r\n0\r\nCORNER RADIUS\r\n10\r\nOPACITY\r\n90\r\n", false, 10, 90},
      {"  CORNER RADIUS \t\n\n; between\n 12 \n", true, 12, 100},
      // Out of range values are clamped, others ignored.
      {"CORNER RADIUS\n9999\nOPACITY\n5\n", true, 64, 20},
      {"CORNER RADIUS\n-3\nOPACITY\nhalf\nUNKNOWN\n7\n", true, 0, 100},
      {"CORNER RADIUS\n99999999999999999999\n", true, 0, 100},
      // A name without a value changes nothing.
      {"CORNER RADIUS\n", true, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MatrixFile m = MatrixFile::Parse(c.text);
    EXPECT_EQ(m.borderless, c.borderless);
    EXPECT_EQ(m.corner, c.corner);
    EXPECT_EQ(m.opacity, c.opacity);
  }
}

TEST(MatrixFile, OnlyTheFirstBytesAreRead) {
  std::string text(MatrixFile::kMaxBytes - 4, ' ');
  text += "\nCORNER RADIUS\n8\n";
  EXPECT_EQ(MatrixFile::Parse(text).corner, 0);
  EXPECT_EQ(MatrixFile::Read("/nonexistent/matrix.neo").corner, 0);
}

}  // namespace
}  // namespace quibrel::halmond
