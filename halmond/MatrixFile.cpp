/*
 * Turns matrix file bytes into a MatrixFile: Parse cuts them into trimmed lines, drops empty and
 * ";" lines, and reads the rest in pairs as name then value; Read only loads the bytes.
 */
#include "halmond/MatrixFile.h"

#include <fstream>
#include <vector>

namespace quibrel::halmond {
namespace {

std::string Trim(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  size_t first = 0;
  while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
  return line.substr(first);
}

// A decimal number of at most four digits, or -1.
int Number(const std::string& text) {
  // Text longer than four digits counts as not a number, so "12345" leaves the default instead of
  // clamping to the maximum.
  if (text.empty() || text.size() > 4) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

MatrixFile MatrixFile::Parse(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t begin = 0;
  const std::string text = bytes.substr(0, kMaxBytes);
  // Using <= also handles the text after the last newline; begin passes size() only after that
  // final piece.
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(begin, end - begin));
    if (!line.empty() && line[0] != ';') lines.push_back(std::move(line));
    begin = end + 1;
  }
  MatrixFile matrix;
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    const int value = Number(lines[i + 1]);
    // A bad value still uses up its pair, so names stay on even lines: "OPACITY", "abc", "CORNER
    // RADIUS", "8" gives opacity 100 and corner 8.
    if (value < 0) continue;
    if (lines[i] == "BORDERLESS") matrix.borderless = value != 0;
    else if (lines[i] == "CORNER RADIUS") matrix.corner = Clamp(value, 0, 64);
    else if (lines[i] == "OPACITY") matrix.opacity = Clamp(value, 20, 100);
  }
  return matrix;
}

MatrixFile MatrixFile::Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes(kMaxBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return Parse(bytes);
}

}  // namespace quibrel::halmond
