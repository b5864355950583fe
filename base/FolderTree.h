#pragma once
// Copying, deleting and creating folders and the files in them.
//
// Paths are UTF-8 narrow strings with "/" as the folder separator. Failure is reported only
// through the results.

#include <cstdint>
#include <string>

namespace quibrel {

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

}  // namespace quibrel
