#include "app/StoreMessages.h"

#include <cstring>

#include "app/Texts.h"
#include "base/Errors.h"
#include "base/Refusal.h"

namespace quibrel::app {

namespace {

struct KindText {
  Refusal::Kind kind;
  const char* key;
  const char* english;
  // The raised text adds what the user needs (a file's line, a check's finding).
  bool with_detail;
};

const KindText kKindTexts[] = {
    {Refusal::Kind::kDamaged, "refused_damaged",
     "The knowledge store is damaged, so nothing was changed. Start the trainer again to repair it, or put a "
     "backup back on the Backups page of the Knowledge Manager.",
     false},
    {Refusal::Kind::kReadOnly, "read_only_store_message",
     "The knowledge folder cannot be written (a read-only disk or missing permissions). You can browse and study "
     "your trees, but answers will not be saved and trees cannot be changed.",
     false},
    {Refusal::Kind::kLockIsLink, "lock_is_link_message",
     "The knowledge store's lock file is a symbolic link, not a file, so nothing can be saved. Repair the store "
     "to replace it.",
     false},
    {Refusal::Kind::kBusy, "refused_busy",
     "Another program is using the knowledge store right now, so nothing was changed. Try again when it has "
     "finished.",
     false},
    {Refusal::Kind::kCannotWrite, "refused_cannot_write",
     "The disk refused to write, so nothing was saved. Free some space on the disk, or check that it can be "
     "written, then try again.",
     false},
    {Refusal::Kind::kCannotRead, "refused_cannot_read", "The file cannot be read. Check that it exists and that you may read it.",
     false},
    {Refusal::Kind::kInvalidFile, "refused_invalid_file",
     "The file cannot be imported: it is not a valid file of its kind, or it is too large. Nothing was added.",
     true},
    {Refusal::Kind::kInsideStore, "refused_inside_store",
     "That file belongs to the knowledge store or to its backups, and writing it would destroy your knowledge. "
     "Choose a file in another folder.",
     false},
    {Refusal::Kind::kTooBig, "refused_too_big", "This does not fit in the knowledge store, so nothing was changed.",
     false},
};

constexpr char kReasonKey[] = "refused_system_reason";
constexpr char kReasonEnglish[] = "The system's reason:";

// The store's own codes: the container file system's (16-21 and its register codes from 3000).
bool IsStoreCode(int code) { return (code >= 16 && code <= 21) || (code >= 3000 && code <= 3003); }

std::string Text(const Texts& texts, const char* key, const char* english) {
  const std::string& text = texts.Narrow(key);
  return text.empty() ? english : text;
}

const KindText& Of(Refusal::Kind kind) {
  for (const KindText& k : kKindTexts)
    if (k.kind == kind) return k;
  return kKindTexts[0];
}

}  // namespace

const std::vector<std::string>& RefusalKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const KindText& k : kKindTexts) out.emplace_back(k.key);
    out.emplace_back(kReasonKey);
    return out;
  }();
  return keys;
}

bool IsStoreRefusal(const std::exception& e) {
  if (dynamic_cast<const Refusal*>(&e)) return true;
  const auto* code = dynamic_cast<const ErrorCode*>(&e);
  return code && IsStoreCode(code->code());
}

std::string RefusalText(const std::exception& e, const Texts& texts) {
  Refusal::Kind kind;
  int system_error = 0;
  std::string detail;
  if (const auto* refusal = dynamic_cast<const Refusal*>(&e)) {
    kind = refusal->kind();
    system_error = refusal->system_error();
    detail = refusal->text();
  } else if (const auto* code = dynamic_cast<const ErrorCode*>(&e); code && IsStoreCode(code->code())) {
    // A store code is damage, unless the system refused a file: then it is the disk.
    const auto* system = dynamic_cast<const SystemCode*>(code);
    system_error = system ? system->system_error() : 0;
    kind = system_error != 0 && DiskRefusedWrite(system_error) ? Refusal::Kind::kCannotWrite : Refusal::Kind::kDamaged;
  } else {
    return e.what();
  }
  const KindText& k = Of(kind);
  std::string out = Text(texts, k.key, k.english);
  if (k.with_detail && !detail.empty()) out += "\n\n" + detail;
  if (system_error != 0) out += "\n\n" + Text(texts, kReasonKey, kReasonEnglish) + " " + std::strerror(system_error);
  return out;
}

}  // namespace quibrel::app
