#pragma once
// "matrix.neo": the small per-page file that tells Halmond.so how to cut the page window.
//
// Format: 8-bit text lines (LF or CR LF). Each line is trimmed of spaces and tabs; empty lines
// and lines starting with ";" are skipped. Parameters take two lines, the name and then its
// value, as in the program's other ".cini" files:
//
//   ; rounded corners for the question window
//   BORDERLESS
//   1
//   CORNER RADIUS
//   12
//   OPACITY
//   100
//
//   BORDERLESS     1: no frame or title bar from the desktop (the page draws its own); 0: keep
//                  them. Default 1
//   CORNER RADIUS  radius of the window's rounded corners in pixels, 0..64; default 0 (square)
//   OPACITY        the window's opacity in percent, 20..100; default 100
//
// Unknown names are ignored, values outside the range are clamped, a value that is not a
// decimal number leaves the default. Only the first kMaxBytes bytes are read.

#include <cstddef>
#include <string>

namespace quibrel::halmond {

struct MatrixFile {
  static constexpr size_t kMaxBytes = 4096;
  bool borderless = true;
  int corner = 0;
  int opacity = 100;

  // Parses the bytes of a file as above; never fails.
  static MatrixFile Parse(const std::string& bytes);
  // Reads and parses `path`; a missing or unreadable file gives the defaults.
  static MatrixFile Read(const std::string& path);
};

}  // namespace quibrel::halmond
