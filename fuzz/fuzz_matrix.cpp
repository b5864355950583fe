// "matrix.neo" files as Halmond.so reads them: any bytes parse without a crash into values
// within their documented ranges.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ErrorLog.h"
#include "fuzz/FuzzProgramFolder.h"
#include "halmond/MatrixFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader logs nothing; the program folder still points away from the working folder.
  (void)quibrel::fuzz::FuzzProgramFolder("matrix");
  if (size > 4 * quibrel::halmond::MatrixFile::kMaxBytes) return 0;
  const auto matrix = quibrel::halmond::MatrixFile::Parse(
      std::string(reinterpret_cast<const char*>(data), size));
  if (matrix.corner < 0 || matrix.corner > 64 || matrix.opacity < 20 || matrix.opacity > 100) abort();
  return 0;
}
