#pragma once
// The table of localized texts: every key the trainer shows, fetched from one
// language's ".loc" file at start-up and again at each language change.
//
// Narrow texts (menu labels, message-box captions and texts) are UTF-8; wide texts (inserted
// into generated pages) are UTF-16. A key that was never loaded reads as the empty text.
//
// Main thread only: the language command replaces the table while no page is being built.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quibrel::app {

class Texts {
 public:
  // The keys fetched as narrow and as wide text, in load order.
  static const std::vector<std::string>& NarrowKeys();
  static const std::vector<std::string>& WideKeys();

  using NarrowLookup = std::function<std::string(const std::u16string& key)>;
  using WideLookup = std::function<std::u16string(const std::u16string& key)>;

  // Fetches every key through the lookups; the first lookup that throws ends the load with that
  // error and leaves this table as it was.
  void Load(const NarrowLookup& narrow, const WideLookup& wide);

  // Loads "<localization_folder><language>.loc". Throws what the language table throws.
  void LoadLanguage(const std::string& localization_folder, const std::string& language);

  const std::string& Narrow(std::string_view key) const;
  const std::u16string& Wide(std::string_view key) const;

  // For tests and tools: sets one text.
  void SetNarrow(const std::string& key, std::string text) { narrow_[key] = std::move(text); }
  void SetWide(const std::string& key, std::u16string text) { wide_[key] = std::move(text); }

 private:
  std::map<std::string, std::string, std::less<>> narrow_;
  std::map<std::string, std::u16string, std::less<>> wide_;
};

// The toolkit's own words (a file dialog's places and columns, its stock labels) come from
// gettext, which follows LANGUAGE unless the messages locale is plain C: sets both for
// `language` ("English", "French"). Main thread, at start-up and at a language change.
void FollowLanguageInToolkit(const std::string& language);

}  // namespace quibrel::app
