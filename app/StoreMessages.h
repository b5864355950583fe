#pragma once
// What the trainer tells the user when the store or a file refuses: in the trainer's language,
// what is wrong, what to do about it (repair, restore, free space, try again) and the system's
// reason when there is one. The English texts the store raised (and its Russian codes) stay in
// the error log, where the store wrote them.
//
// Texts: the keys in RefusalKeys() and SummaryKeys(); an empty text (texts not loaded) falls back to English.

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace quibrel {
class DBTeacher;
struct RepairReport;
}

namespace quibrel::app {

class Texts;

// The text keys this module reads: the refusals', and the findings' and summaries'.
const std::vector<std::string>& RefusalKeys();
const std::vector<std::string>& SummaryKeys();

// Whether `e` is a refusal of the store or of a file the user named: a Refusal, or one of the
// store's codes. Other errors (a broken template, a lost settings file) are not this module's.
bool IsStoreRefusal(const std::exception& e);

// The user's text for `e`. A refusal of unknown kind is given as it was raised.
std::string RefusalText(const std::exception& e, const Texts& texts);

// What a check of the store found, for a box: how many problems of each kind (records of the
// trees, of the units, links between them, the lock file, anything that kept the store from
// being read). The problem lines themselves (technical, possibly the store's Russian codes)
// belong in the error log, not here.
std::string FindingsText(const std::vector<std::string>& problems, const Texts& texts);

// A repair's outcome for a box: records kept and lost, what was mended, that each change is
// in the error log. A few lines whatever the store's size.
std::string RepairSummaryText(const RepairReport& report, const Texts& texts);

// What a restored store holds, for the box that reports the restore.
std::string RestoreSummaryText(size_t trees, size_t units, const Texts& texts);
// The same for the trees and units `database` now reads.
std::string RestoreSummaryText(DBTeacher& database, const Texts& texts);

}  // namespace quibrel::app
