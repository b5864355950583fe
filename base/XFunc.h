#pragma once
// File, folder and text helpers shared by every layer.
//
// Paths are UTF-8 narrow strings with "/" as the folder separator. Narrow text is UTF-8 and
// wide text UTF-16 (the records' and templates' form on disk). Folder functions report failure
// only through their results; the whole-file functions log "File input-output error occurred"
// (and the path) and throw it as an ErrorMessage.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quibrel {

// --- folders and files ---

// Copies `source` (recursively) into destination/<last folder name of source>/, creating what is
// missing and replacing files that exist. Returns the number of files copied.
uint32_t CopyFolderInto(const std::string& source, const std::string& destination);
// Deletes a file, or a folder with everything below it. The first failure stops with false.
bool DeleteFileOrFolder(const std::string& path);
// Deletes every file below `folder` (only those whose text after the last "." equals
// `extension` when one is given), descending unless `no_recursion`. Folders stay; failures are
// ignored.
void DeleteFiles(const std::string& folder, const std::string& extension = {}, bool no_recursion = false);
// Creates every folder along `path`, outermost first. Always true.
bool CreateFolderPath(const std::string& path);
// Copies a file given as a path or a file:// URL. Replaces an existing destination only when
// `overwrite` is set.
bool CopyFileFromUrl(const std::string& destination, const std::string& source, bool overwrite);

// --- whole files ---

// All bytes of a file. keep_as_is: the text ends at the first NUL; otherwise every CR is dropped.
std::string ReadTextFile(const std::string& path, bool keep_as_is);
// All bytes taken as UTF-16LE code units: an odd last byte is dropped, the text ends at the first
// NUL unit, a byte-order mark is kept as U+FEFF.
std::u16string ReadWideFile(const std::string& path);
// Creates or truncates the file and writes the code units as UTF-16LE, no BOM, no terminator.
void WriteWideFile(const std::string& path, const std::u16string& text);

// Reads a whole regular file into `bytes` without logging, for readers that report failures in
// their own words (ReadTextFile and ReadWideFile use it too). Never holds more than `max_bytes`
// (plus one read chunk) in memory, whatever the file claims to be; a longer file gives kTooLarge
// and an empty `bytes`. A folder, pipe, socket or device gives kNotRegular without blocking; a
// read error part way gives kCannotOpen.
enum class ReadStatus { kOk, kCannotOpen, kNotRegular, kTooLarge };
ReadStatus ReadFileBytes(const std::string& path, size_t max_bytes, std::string& bytes);
// Replaces the file at `path` with `bytes` as a whole: written to a temporary file beside it,
// flushed to disk and renamed over it, and the folder flushed, so a crash leaves either the old
// or the new content. A symbolic link at `path` stays as it is: the file it points at (through
// any chain of links) is the one replaced. False (and the old file untouched, errno saying why)
// on any failure.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);
// Flushes a folder's entries (names made, renamed or removed in it) to disk; a folder that cannot
// be opened is left as it is.
void FlushFolder(const std::string& folder);
// Writes all `size` bytes to the open descriptor, retrying after signals. False on the first
// failed or zero-length write (a full disk is as much a failure as a failed open).
bool WriteAll(int fd, const char* data, size_t size);
// Reads exactly `size` bytes at `offset` of the open descriptor, retrying after signals. False
// for a negative offset, a failed read or an end of file before all of them.
bool ReadAllAt(int fd, int64_t offset, void* buffer, size_t size);

// --- text ---

// UTF-16 -> UTF-8 of the whole text (never cut short); a lone surrogate becomes U+FFFD.
std::string ToNarrow(const std::u16string& text);
// UTF-8 -> UTF-16; an invalid byte sequence becomes U+FFFD.
std::u16string ToWide(const std::string& text);
// "%lu" or, with hex, "0x%x".
std::string NumberToText(uint32_t number, bool hex = false);
// "%ld".
std::string SignedToText(int32_t number);
// Byte rule: bytes below 128 through toupper, Windows-1251 small letters 224-255 lowered by 32.
std::string UpperCyrillic(std::string_view text);

// Appends one code point as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t c);
// Case-insensitive comparison of two UTF-8 texts by Unicode simple case folding (Latin,
// accented Latin, Greek, Cyrillic): <0, 0, >0. Ties are broken by the bytes so the order is total.
int CompareNoCase(const std::string& a, const std::string& b);
// Not empty and every unit a decimal digit.
bool IsDigits(const std::u16string& text);
// First position >= start (negative start counts as 0) where pattern occurs, or -1.
int32_t FindFrom(const std::u16string& text, const std::u16string& pattern, int32_t start);
// Last position <= start (negative or past-the-end start counts as the length), or -1.
int32_t FindLast(const std::u16string& text, const std::u16string& pattern, int32_t start);
int32_t FindLast(const std::string& text, const std::string& pattern, int32_t start);
// Every non-overlapping occurrence, left to right in the original text, in one pass.
std::string ReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement);

}  // namespace quibrel
