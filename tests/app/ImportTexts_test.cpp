/*
 * Checks that every preview word key, and the preview caption, question and progress title keys,
 * are among the narrow keys Texts loads. It also checks that ImportPreviewTexts fills each
 * PreviewTexts member from its key and keeps the default-constructed English text when that key's
 * text is empty.
 */
#include "app/ImportTexts.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quibrel::app {
namespace {

TEST(ImportTexts, EveryPreviewWordIsLoadedWithTheLanguage) {
  const std::vector<std::string>& loaded = Texts::NarrowKeys();
  auto is_loaded = [&](const std::string& key) {
    return std::find(loaded.begin(), loaded.end(), key) != loaded.end();
  };
  for (const PreviewTextKey& k : PreviewTextKeys()) EXPECT_TRUE(is_loaded(k.key)) << k.key;
  for (const char* key : {kImportPreviewCaptionKey, kImportPreviewQuestionKey, kImportProgressTitleKey})
    EXPECT_TRUE(is_loaded(key)) << key;
}

TEST(ImportTexts, TakesTheLanguagesWordsAndKeepsEnglishForAMissingOne) {
  Texts texts;
  for (const PreviewTextKey& k : PreviewTextKeys()) texts.SetNarrow(k.key, std::string("<") + k.key + ">");
  // An empty text stands for a word the language lacks.
  texts.SetNarrow("import_preview_more", "");
  const decks::PreviewTexts words = ImportPreviewTexts(texts);
  const decks::PreviewTexts english;
  for (const PreviewTextKey& k : PreviewTextKeys()) {
    const bool missing = std::string(k.key) == "import_preview_more";
    // k.text is a pointer to a PreviewTexts member, so one loop compares every word.
    EXPECT_EQ(words.*k.text, missing ? english.*k.text : std::string("<") + k.key + ">") << k.key;
  }
}

}  // namespace
}  // namespace quibrel::app
