#include "app/StoreMessages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/Texts.h"
#include "base/Errors.h"
#include "base/Refusal.h"
#include "store/StoreRepair.h"

namespace quibrel::app {
namespace {

// Each refusal names what is wrong and what to do, never a code's own (Russian) text, and adds
// the system's reason when the system gave one.
TEST(StoreMessages, SayWhatIsWrongWhatToDoAndTheSystemsReason) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<std::exception>()> error;
    const char* key;          // the text the user reads, by its key
    const char* english;      // found in the English fallback
    const char* extra;        // also in the text ("" none)
  };
  using K = Refusal::Kind;
  const std::string full = std::strerror(ENOSPC), read_only = std::strerror(EROFS), denied = std::strerror(EACCES);
  const Case cases[] = {
      {"geometry damaged", [] { return std::make_unique<ErrorCode>(16, "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB"); },
       "refused_damaged", "repair", ""},
      {"chain broken", [] { return std::make_unique<ErrorCode>(19, "x"); }, "refused_damaged", "backup", ""},
      {"register gap", [] { return std::make_unique<ErrorCode>(3002); }, "refused_damaged", "repair", ""},
      {"store write on a full disk", [] { return std::make_unique<SystemCode>(21, "Cannot write", ENOSPC); },
       "refused_cannot_write", "Free some space", full.c_str()},
      {"first use on a read-only disk", [] { return std::make_unique<SystemCode>(16, "\xD0\xA4", EROFS); },
       "refused_cannot_write", "Free some space", read_only.c_str()},
      {"export to a full disk",
       [] { return std::make_unique<Refusal>(K::kCannotWrite, "Can't write indicated file", ENOSPC); },
       "refused_cannot_write", "Free some space", full.c_str()},
      {"write check found damage", [] { return std::make_unique<Refusal>(K::kDamaged, "damaged (units: x)"); },
       "refused_damaged", "repair", ""},
      {"lock is a link", [] { return std::make_unique<Refusal>(K::kLockIsLink, "link"); }, "lock_is_link_message",
       "symbolic link", ""},
      {"read-only store", [] { return std::make_unique<Refusal>(K::kReadOnly, "ro"); }, "read_only_store_message",
       "cannot be written", ""},
      {"busy", [] { return std::make_unique<Refusal>(K::kBusy, "busy"); }, "refused_busy", "Try again", ""},
      {"unreadable file", [] { return std::make_unique<Refusal>(K::kCannotRead, "open", EACCES); },
       "refused_cannot_read", "cannot be read", denied.c_str()},
      {"invalid file keeps its finding",
       [] { return std::make_unique<Refusal>(K::kInvalidFile, "the quote opened on line 3 is never closed"); },
       "refused_invalid_file", "cannot be imported", "line 3"},
      {"target inside the store", [] { return std::make_unique<Refusal>(K::kInsideStore, "inside"); },
       "refused_inside_store", "another folder", ""},
      {"too big", [] { return std::make_unique<Refusal>(K::kTooBig, "big"); }, "refused_too_big", "does not fit", ""},
      {"damaged backup", [] { return std::make_unique<Refusal>(K::kBackupDamaged, "Backup x is damaged"); },
       "refused_backup_damaged", "older one", ""},
  };
  Texts french;
  for (const std::string& key : RefusalKeys()) french.SetNarrow(key, "fr:" + key);
  for (const Case& c : cases) {
    const std::unique_ptr<std::exception> e = c.error();
    EXPECT_TRUE(IsStoreRefusal(*e)) << c.name;
    const std::string english = RefusalText(*e, Texts());
    EXPECT_NE(english.find(c.english), std::string::npos) << c.name << ": " << english;
    EXPECT_EQ(english.find('\xD0'), std::string::npos) << c.name << ": a code's own text was shown";
    const std::string translated = RefusalText(*e, french);
    EXPECT_EQ(translated.rfind(std::string("fr:") + c.key, 0), 0u) << c.name << ": " << translated;
    EXPECT_NE(translated.find(c.extra), std::string::npos) << c.name << ": " << translated;
    // The system's reason comes last, after the words that introduce it.
    const bool system = c.extra == full || c.extra == read_only || c.extra == denied;
    if (system) {
      EXPECT_NE(translated.find(std::string("fr:refused_system_reason ") + c.extra), std::string::npos)
          << translated;
    }
  }
}

// A check's findings and a repair's outcome are counted by kind in the user's language: however
// many records a damaged store has, the box keeps to a few lines, and the store's own lines (its
// Russian codes included) stay out of it.
TEST(StoreMessages, FindingsAndRepairAreCountedInTheUsersLanguage) {
  Texts french;
  for (const std::string& key : SummaryKeys()) french.SetNarrow(key, "fr:" + key + "(%N%|%TREES%|%UNITS%)");
  std::vector<std::string> problems = {"lock: the store's lock file is a symbolic link, not a file",
                                       "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB"};
  for (int i = 0; i < 5000; ++i) problems.push_back("units: record " + std::to_string(i) + " is torn");
  problems.push_back("links: tree 1 lists unit 9, which does not exist");
  const std::string english = FindingsText(problems, Texts());
  EXPECT_NE(english.find("found by the check: 5003"), std::string::npos) << english;
  EXPECT_NE(english.find("5000 in the records of the units"), std::string::npos) << english;
  EXPECT_NE(english.find("1 in the links"), std::string::npos) << english;
  EXPECT_NE(english.find("lock file is a symbolic link"), std::string::npos) << english;
  EXPECT_NE(english.find("1 that keep the store from being read"), std::string::npos) << english;
  EXPECT_EQ(english.find("trees"), english.find("trees and their units")) << "no line for a kind not found";
  EXPECT_EQ(english.find('\xD0'), std::string::npos) << english;
  EXPECT_EQ(english.find("record 1"), std::string::npos) << english;
  const std::string translated = FindingsText(problems, french);
  EXPECT_EQ(translated.rfind("fr:store_findings(5003|", 0), 0u) << translated;
  EXPECT_NE(translated.find("fr:store_findings_units(5000|"), std::string::npos) << translated;

  RepairReport report;
  report.trees = {2, 0, 1, true};
  report.units = {4000, 3, 1000, false};
  report.links_mended = 7;
  report.units_back_in_own_tree = 5;
  report.units_recovered = 2;
  report.actions.assign(9000, "units: record 1 cannot be read");
  const std::string done = RepairSummaryText(report, Texts());
  EXPECT_NE(done.find("Kept: trees 2, units 4000."), std::string::npos) << done;
  EXPECT_NE(done.find("only in the copy: trees 1, units 1000"), std::string::npos) << done;
  EXPECT_NE(done.find("lost them: 3."), std::string::npos) << done;
  EXPECT_NE(done.find("layout file was wrong"), std::string::npos) << done;
  EXPECT_NE(done.find("Links mended: 7 (units back in their own trees: 5; units put in the tree \"Recovered\": 2)"),
            std::string::npos) << done;
  EXPECT_EQ(done.find("lock file"), std::string::npos) << "the lock was sound";
  EXPECT_EQ(done.find("cannot be read"), std::string::npos) << "the actions stay in the log";
  EXPECT_LE(std::count(done.begin(), done.end(), '\n'), 7) << done;
  EXPECT_EQ(RepairSummaryText(report, french).rfind("fr:repair_kept(%N%|2|4000)", 0), 0u) << RepairSummaryText(report, french);
  EXPECT_EQ(RestoreSummaryText(3, 40, Texts()), "Your knowledge now holds: trees 3, units 40.");
}

// Errors of other causes are not the store's to word: they are given as raised.
TEST(StoreMessages, OtherErrorsAreGivenAsRaised) {
  const ErrorMessage message("Container has no record factory");
  const ErrorCode settings(3);
  EXPECT_FALSE(IsStoreRefusal(settings));
  EXPECT_FALSE(IsStoreRefusal(message));
  EXPECT_EQ(RefusalText(message, Texts()), "Container has no record factory");
}

}  // namespace
}  // namespace quibrel::app
