/*
 * Fills the table of localized texts. Two fixed key lists name every text, and Load fetches each
 * key through caller-supplied lookups into a fresh table, then moves that table in whole.
 * LoadLanguage supplies those lookups from a Localization table read for one language. Narrow and
 * Wide then answer by key, with an empty text for any key not loaded. FollowLanguageInToolkit
 * separately points gettext at the same language through the environment and the messages locale.
 */
#include "app/Texts.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "base/Localization.h"
#include "base/TextConversion.h"

namespace quibrel::app {

// Built once on the first call and returned by reference for the program's life. Load fetches
// exactly these keys, so a key absent here reads as empty unless SetNarrow sets it.
const std::vector<std::string>& Texts::NarrowKeys() {
  static const std::vector<std::string> keys = {
      // Menu labels; "m2Str" labels nothing but every language file must still carry it.
      "m1Str", "m2Str", "m3Str", "m4Str", "m5Str", "m6Str", "m7Str", "m8Str", "m9Str", "m10Str",
      "m11Str", "m12Str", "m13Str", "m16Str", "m17Str", "m18Str", "m19Str", "m20Str", "m21Str",
      "start_at_login", "answer_now", "confirm_answers", "show_progress",
      // Progress while studying: the tray's tip, the question page's corner, the progress window.
      "progress_learned", "progress_next_in", "progress_next_now", "progress_question_open",
      "progress_held_back", "progress_held_by_window", "progress_quiet_until",
      "progress_next_after", "progress_title", "progress_none", "progress_session", "progress_unit",
      "progress_left", "progress_right", "progress_wrong",
      "pause_menu", "paused_until", "pause_15_minutes", "pause_hour", "pause_until_tomorrow",
      "resume_teaching",
      // Message boxes, caption key then text key.
      "stop_eduction", "stop_education_message",
      "must_stop_caption", "must_stop_message",
      "no_more_to_study_caption", "no_more_to_study_message",
      "need_to_say_yes_caption", "need_to_say_yes_message",
      "need_to_say_no_caption", "need_to_say_no_message",
      "cant_access_skins_caption", "cant_access_skins_message",
      "not_idied_tree", "not_idied_message_tree",
      "sure_to_remove_tree_caption", "sure_to_remove_tree",
      "should_execute_caption", "should_execute_message",
      "empty_tree_caption", "empty_tree_message",
      "empty_named_tree_caption", "empty_named_tree",
      "reset_tree_caption", "reset_tree_message",
      "no_knowledge_unit_caption", "no_knowledge_unit_message",
      "remove_unit_caption", "remove_unit_message",
      "empty_named_unit_caption", "empty_named_unit",
      "no_tray_caption", "no_tray_message", "no_tray_closed_message",
      "crash_message", "crash_log_is", "crash_open_folder",
      // Native windows in the trainer's language: box buttons, the About box, the language
      // items, the import's report and warning.
      "box_yes", "box_no", "box_ok", "box_cancel", "box_quit", "box_save", "box_discard", "box_stay",
      "dialog_import_title", "dialog_open", "dialog_save", "filter_trees", "filter_trees_decks", "filter_tables",
      "filter_vocabulary", "filter_packages", "filter_csv", "filter_tsv",
      "leave_unsaved_caption", "leave_unsaved_message", "about_notice", "language_english", "language_french",
      "imported_caption", "imported_message", "exported_caption", "exported_message", "tree_exists_caption", "tree_exists_message",
      // The store's repair at start-up and its backups in the Knowledge Manager.
      "repair_store_caption", "repair_store_message", "repair_done_message", "repair_failed_message",
      "restore_backup_caption", "restore_backup_message", "restore_backup_done", "restore_backup_failed",
      "restore_while_teaching", "no_backup_selected", "restore_newest_message", "store_not_opened_message",
      // Syncing through a shared folder.
      "sync_caption", "sync_folder_refused", "dialog_sync_folder_title", "dialog_choose",
      "read_only_store_caption", "read_only_store_message", "lock_is_link_message",
      // What a refusal of the store or of a file means and what to do (app/StoreMessages.h).
      "refused_damaged", "refused_busy", "refused_cannot_write", "refused_cannot_read", "refused_invalid_file",
      "refused_inside_store", "refused_too_big", "refused_backup_damaged", "refused_system_reason",
      // What a check found and what a repair or a restore did (app/StoreMessages.h).
      "store_findings", "store_findings_trees", "store_findings_units", "store_findings_links", "store_findings_lock",
      "store_findings_other", "repair_kept", "repair_lost", "repair_found", "repair_geometry", "repair_lock",
      "repair_links", "repair_log", "restore_summary",
      // A deck's import: the preview box (its words in ImportTexts) and the progress window.
      "import_preview_caption", "import_preview_question", "import_progress_title",
      "import_option_header", "import_option_html", "import_option_asking", "import_option_answering",
      "import_preview_tree", "import_preview_units_one", "import_preview_units_many",
      "import_preview_more", "import_preview_dropped", "import_preview_dropped_nothing",
      "import_preview_media_one", "import_preview_media_many", "import_preview_empty_one",
      "import_preview_empty_many", "import_preview_duplicates_one", "import_preview_duplicates_many",
      "import_preview_empty_decks_one", "import_preview_empty_decks_many", "import_preview_empty_questions_one",
      "import_preview_empty_questions_many", "import_preview_encoding", "import_preview_header_left_out",
      "import_preview_header_kept", "import_preview_header_kept_detected", "import_preview_html",
      "import_preview_html_not_used",
      "import_preview_images_one", "import_preview_images_many", "import_preview_sounds_one", "import_preview_sounds_many", "import_preview_choices_one", "import_preview_choices_many", "import_preview_examples_one", "import_preview_examples_many", "import_preview_conjugations_one", "import_preview_conjugations_many", "import_preview_comparisons_one", "import_preview_comparisons_many", "import_preview_languages",
  };
  return keys;
}

// The UTF-16 counterpart of NarrowKeys, built and kept the same way; these texts are fetched
// through the wide lookup.
const std::vector<std::string>& Texts::WideKeys() {
  static const std::vector<std::string> keys = {
      "YES", "NO", "MessageVoidValue", "MessageVoidPercentValue", "CurrentUnitsCount", "UnreadableUnitsCount",
      "EmptyManagerHint",
      "BackupBeforeRepair", "BackupSound", "BackupDamaged",
      "SyncOn", "SyncOff", "SyncNever", "SyncThisComputer",
  };
  return keys;
}

void Texts::Load(const NarrowLookup& narrow, const WideLookup& wide) {
  // Because a separate table is filled, a lookup that throws leaves this one untouched. Only after
  // every key is fetched does the move replace both maps, which also ends any reference that
  // Narrow or Wide returned earlier into the old maps.
  Texts fresh;
  // Keys are kept as UTF-8 in the maps but handed to the lookups as UTF-16 through ToWide, since
  // both lookups take u16string keys.
  for (const std::string& key : NarrowKeys()) fresh.narrow_[key] = narrow(ToWide(key));
  for (const std::string& key : WideKeys()) fresh.wide_[key] = wide(ToWide(key));
  *this = std::move(fresh);
}

void Texts::LoadLanguage(const std::string& localization_folder, const std::string& language) {
  // The table is a local, and the lambdas capture it by reference; this holds because Load calls
  // them only before it returns.
  Localization table(localization_folder);
  table.Load(language);
  Load([&](const std::u16string& key) { return table.GetNarrow(key); },
       [&](const std::u16string& key) { return table.GetWide(key); });
}

// The map's std::less<> comparator lets find take a string_view without building a std::string. An
// unknown key yields a reference to a static empty string that stays valid for the program's life.
const std::string& Texts::Narrow(std::string_view key) const {
  static const std::string empty;
  auto it = narrow_.find(key);
  return it == narrow_.end() ? empty : it->second;
}

// The same lookup as Narrow, over the UTF-16 texts.
const std::u16string& Texts::Wide(std::string_view key) const {
  static const std::u16string empty;
  auto it = wide_.find(key);
  return it == wide_.end() ? empty : it->second;
}

// Any language name but "French" maps to "en", and the last argument 1 replaces a LANGUAGE already
// set in the environment.
void FollowLanguageInToolkit(const std::string& language) {
  ::setenv("LANGUAGE", language == "French" ? "fr" : "en", 1);
  // A null locale argument only queries the current messages locale and leaves it unchanged.
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  // gettext ignores LANGUAGE under the plain C or POSIX messages locale, so only then is that
  // locale switched to C.UTF-8; any other locale the user runs with is left as it is.
  if (messages && (std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0))
    std::setlocale(LC_MESSAGES, "C.UTF-8");
  // Translations gettext found already are kept until its catalogue counter moves; setting the
  // domain again moves it.
  if (const char* domain = ::textdomain(nullptr)) ::textdomain(std::string(domain).c_str());
}

}  // namespace quibrel::app
