#pragma once
// The deck import's words in the trainer's language: the preview box and the progress window.

#include <string>
#include <vector>

#include "app/Texts.h"
#include "decks/DeckPreview.h"

namespace quibrel::app {

// One word of the preview and the language-file key it comes from.
struct PreviewTextKey {
  const char* key;
  std::string decks::PreviewTexts::*text;
};
const std::vector<PreviewTextKey>& PreviewTextKeys();

// The preview's words from `texts`; a text the language file lacks keeps its English default.
decks::PreviewTexts ImportPreviewTexts(const Texts& texts);

// Keys of the words around the preview: the box's caption, its closing question, and the title
// of the progress window a long read shows.
inline constexpr char kImportPreviewCaptionKey[] = "import_preview_caption";
inline constexpr char kImportPreviewQuestionKey[] = "import_preview_question";
inline constexpr char kImportProgressTitleKey[] = "import_progress_title";
// Labels of the settings the preview offers where the reader had to decide.
inline constexpr char kImportHeaderOptionKey[] = "import_option_header";
inline constexpr char kImportHtmlOptionKey[] = "import_option_html";
inline constexpr char kImportAskingOptionKey[] = "import_option_asking";
inline constexpr char kImportAnsweringOptionKey[] = "import_option_answering";

}  // namespace quibrel::app
