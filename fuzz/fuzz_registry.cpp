// Key store files: any bytes must parse in linear time without a crash, and what the writer makes
// of the sound part must read back whole and unchanged.
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/RegistryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<quibrel::RegistryStoreKey> keys, back;
  quibrel::RegistryStore::Parse(std::string(reinterpret_cast<const char*>(data), size), keys);
  if (quibrel::RegistryStore::Parse(quibrel::RegistryStore::Serialize(keys), back) != 0) abort();
  if (back != keys) abort();
  return 0;
}
