#include "app/StoreMessages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "app/Texts.h"
#include "base/Errors.h"
#include "base/Refusal.h"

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
    if (system) EXPECT_NE(translated.find(std::string("fr:refused_system_reason ") + c.extra), std::string::npos) << translated;
  }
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
