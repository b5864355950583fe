#include "app/StoreMessages.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "app/Texts.h"
#include "base/Errors.h"
#include "base/Refusal.h"
#include "base/TextMatching.h"
#include "store/DBTeacher.h"
#include "store/StoreRepair.h"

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
    {Refusal::Kind::kBackupDamaged, "refused_backup_damaged",
     "This backup is damaged. Choose an older one; its problems are listed in the error log.", false},
};

// The findings' and summaries' texts: key, English. %N% and the other %NAMES% are numbers.
const std::pair<const char*, const char*> kSummaryTexts[] = {
    {"store_findings", "Problems found by the check: %N%. Each is listed in the error log:"},
    {"store_findings_trees", "%N% in the records of the trees"},
    {"store_findings_units", "%N% in the records of the units"},
    {"store_findings_links", "%N% in the links between trees and their units"},
    {"store_findings_lock", "the lock file is a symbolic link"},
    {"store_findings_other", "%N% that keep the store from being read"},
    {"repair_kept", "Kept: trees %TREES%, units %UNITS%."},
    {"repair_lost", "Could not be read, and stay only in the copy: trees %TREES%, units %UNITS%."},
    {"repair_found", "Records found again although the store's index had lost them: %N%."},
    {"repair_geometry", "The store's layout file was wrong; the layout was read from the records themselves."},
    {"repair_lock", "The lock file was a symbolic link; it was replaced by a file."},
    {"repair_links",
     "Links mended: %N% (units back in their own trees: %OWN%; units put in the tree \"Recovered\": %RECOVERED%)."},
    {"repair_log", "Each change is listed in the error log."},
    {"restore_summary", "Your knowledge now holds: trees %TREES%, units %UNITS%."},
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

const char* SummaryEnglish(const char* key) {
  for (const auto& [k, english] : kSummaryTexts)
    if (std::strcmp(k, key) == 0) return english;
  return "";
}

// The text of `key` with its %NAMES% replaced by the numbers given.
std::string Summary(const Texts& texts, const char* key,
                    std::initializer_list<std::pair<const char*, size_t>> numbers = {}) {
  std::string out = Text(texts, key, SummaryEnglish(key));
  for (const auto& [name, n] : numbers) out = ReplaceAll(out, name, std::to_string(n));
  return out;
}

}  // namespace

const std::vector<std::string>& SummaryKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& text : kSummaryTexts) out.emplace_back(text.first);
    return out;
  }();
  return keys;
}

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

std::string FindingsText(const std::vector<std::string>& problems, const Texts& texts) {
  size_t trees = 0, units = 0, links = 0, other = 0;
  bool lock = false;
  for (const std::string& p : problems) {
    if (p.rfind("trees: ", 0) == 0) {
      ++trees;
    } else if (p.rfind("units: ", 0) == 0) {
      ++units;
    } else if (p.rfind("links: ", 0) == 0) {
      ++links;
    } else if (p.rfind("lock: ", 0) == 0) {
      lock = true;
    } else {
      ++other;
    }
  }
  std::string out = Summary(texts, "store_findings", {{"%N%", problems.size()}});
  auto line = [&](size_t n, const char* key) {
    if (n > 0) out += "\n\u2022 " + Summary(texts, key, {{"%N%", n}});
  };
  line(trees, "store_findings_trees");
  line(units, "store_findings_units");
  line(links, "store_findings_links");
  line(lock ? 1 : 0, "store_findings_lock");
  line(other, "store_findings_other");
  return out;
}

std::string RepairSummaryText(const RepairReport& report, const Texts& texts) {
  std::vector<std::string> lines;
  lines.push_back(Summary(texts, "repair_kept", {{"%TREES%", report.trees.kept}, {"%UNITS%", report.units.kept}}));
  if (report.trees.unreadable + report.units.unreadable > 0)
    lines.push_back(
        Summary(texts, "repair_lost", {{"%TREES%", report.trees.unreadable}, {"%UNITS%", report.units.unreadable}}));
  if (report.trees.found + report.units.found > 0)
    lines.push_back(Summary(texts, "repair_found", {{"%N%", report.trees.found + report.units.found}}));
  if (report.trees.geometry_mended || report.units.geometry_mended) lines.push_back(Summary(texts, "repair_geometry"));
  if (report.lock_replaced) lines.push_back(Summary(texts, "repair_lock"));
  if (report.links_mended > 0)
    lines.push_back(Summary(texts, "repair_links",
                            {{"%N%", report.links_mended},
                             {"%OWN%", report.units_back_in_own_tree},
                             {"%RECOVERED%", report.units_recovered}}));
  lines.push_back(Summary(texts, "repair_log"));
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

std::string RestoreSummaryText(size_t trees, size_t units, const Texts& texts) {
  return Summary(texts, "restore_summary", {{"%TREES%", trees}, {"%UNITS%", units}});
}

std::string RestoreSummaryText(DBTeacher& database, const Texts& texts) {
  size_t units = 0;
  for (uint32_t i = 0; i < database.tree_list().Count(); ++i) units += database.tree_list()[i].unit_ids.Count();
  return RestoreSummaryText(database.tree_list().Count(), units, texts);
}

}  // namespace quibrel::app
