#pragma once
// Reading and writing files whole, and exact reads and writes on open descriptors.
//
// Paths are UTF-8 narrow strings with "/" as the folder separator. Wide text is
// UTF-16LE, the records' and templates' form on disk. ReadTextFile, ReadWideFile and
// WriteWideFile log "File input-output error occurred" (and the path) and throw it as an
// ErrorMessage.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quibrel {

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

}  // namespace quibrel
