#pragma once
// A small complete skin for page tests: the four page folders with every template, tag, frame,
// form and action link the page builders and the host expect, written as the installation does
// (UTF-16LE with a byte-order mark), plus each page's skin.cini and matrix.neo in English.
//
// Window sizes: treemanager 640x480, editing 700x500, unitmanager 500x400, question 400x300.

#include <string>

namespace quibrel::testing {

// Writes the skin into <program_folder>html/<language>/ (and the English window files).
void WriteTestSkin(const std::string& program_folder, const std::string& language = "English");
// Writes `utf8` to `path` as UTF-16LE with a byte-order mark, creating folders.
void WriteUtf16Page(const std::string& path, const std::string& utf8);

}  // namespace quibrel::testing
