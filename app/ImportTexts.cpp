#include "app/ImportTexts.h"

namespace quibrel::app {

const std::vector<PreviewTextKey>& PreviewTextKeys() {
  using T = decks::PreviewTexts;
  static const std::vector<PreviewTextKey> keys = {
      {"import_preview_tree", &T::tree},
      {"import_preview_units_one", &T::units_one},
      {"import_preview_units_many", &T::units_many},
      {"import_preview_more", &T::more},
      {"import_preview_dropped", &T::dropped},
      {"import_preview_dropped_nothing", &T::dropped_nothing},
      {"import_preview_media_one", &T::media_one},
      {"import_preview_media_many", &T::media_many},
      {"import_preview_empty_one", &T::empty_one},
      {"import_preview_empty_many", &T::empty_many},
      {"import_preview_duplicates_one", &T::duplicates_one},
      {"import_preview_duplicates_many", &T::duplicates_many},
      {"import_preview_empty_decks_one", &T::empty_decks_one},
      {"import_preview_empty_decks_many", &T::empty_decks_many},
      {"import_preview_empty_questions_one", &T::empty_questions_one},
      {"import_preview_empty_questions_many", &T::empty_questions_many},
      {"import_preview_images_one", &T::images_one},
      {"import_preview_images_many", &T::images_many},
      {"import_preview_sounds_one", &T::sounds_one},
      {"import_preview_sounds_many", &T::sounds_many},
      {"import_preview_choices_one", &T::choices_one},
      {"import_preview_choices_many", &T::choices_many},
      {"import_preview_examples_one", &T::examples_one},
      {"import_preview_examples_many", &T::examples_many},
      {"import_preview_conjugations_one", &T::conjugations_one},
      {"import_preview_conjugations_many", &T::conjugations_many},
      {"import_preview_comparisons_one", &T::comparisons_one},
      {"import_preview_comparisons_many", &T::comparisons_many},
      {"import_preview_languages", &T::languages},
      {"import_preview_encoding", &T::encoding},
      {"import_preview_header_left_out", &T::header_left_out},
      {"import_preview_header_kept", &T::header_kept},
      {"import_preview_header_kept_detected", &T::header_kept_detected},
      {"import_preview_html", &T::html},
      {"import_preview_html_not_used", &T::html_not_used},
  };
  return keys;
}

decks::PreviewTexts ImportPreviewTexts(const Texts& texts) {
  decks::PreviewTexts words;
  for (const PreviewTextKey& k : PreviewTextKeys()) {
    const std::string& text = texts.Narrow(k.key);
    if (!text.empty()) words.*k.text = text;
  }
  return words;
}

}  // namespace quibrel::app
