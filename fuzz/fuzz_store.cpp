// Damaged store images: mounting, loading, checking and writing into any folder content must end
// with a result or a clean error, never a crash, a hang or a huge allocation.
//
// Input: six sections, each a 16-bit little-endian length followed by that many bytes, for
// fsclsize, fs, fsinf0, xtdata, xidbata and xidrbata in that order; what is left goes to the end
// of fs. A missing section leaves its file absent.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/ErrorLog.h"
#include "fuzz/FuzzProgramFolder.h"
#include "base/Errors.h"
#include "store/KnowledgeUnit.h"
#include "store/StoreCheck.h"
#include "store/XContainer.h"
#include "store/XObjectList.h"

namespace {

const std::string& Folder() { return quibrel::fuzz::FuzzProgramFolder("store"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string store = Folder() + "store";
  std::error_code ec;
  std::filesystem::remove_all(store, ec);
  std::filesystem::create_directory(store, ec);
  const char* files[] = {"fsclsize", "fs", "fsinf0", "xtdata", "xidbata", "xidrbata"};
  size_t at = 0;
  for (const char* name : files) {
    if (at + 2 > size) break;
    size_t n = data[at] | data[at + 1] << 8;
    at += 2;
    n = std::min(n, size - at);
    if (!quibrel::fuzz::WriteFuzzFile(store + "/" + name, data + at, n)) abort();
    at += n;
  }
  if (at < size && !quibrel::fuzz::WriteFuzzFile(store + "/fs", data + at, size - at, true)) abort();

  (void)quibrel::CheckStore(store);
  try {
    quibrel::XContainer units(store, 666);
    units.SetFactory([] { return std::make_unique<quibrel::KnowledgeUnit>(); });
    quibrel::UnitList list(units);
    units.LoadAll(list);
    units.LoadIds(list, quibrel::VectorXP<int32_t>{3, 1, 2, 1});
    quibrel::KnowledgeUnit unit;
    unit.name = std::u16string(400, u'x');
    list.Add(unit);
    unit.name = u"short";
    list.Update(unit);
    list.Remove(unit.id);
    if (!list.Empty()) {
      quibrel::KnowledgeUnit first = list[0];
      first.description = std::u16string(700, u'y');
      list.Update(first);
    }
  } catch (const quibrel::ErrorCode&) {
  } catch (const quibrel::ErrorMessage&) {
  }
  return 0;
}
