// The installation data as the programs find it in the built program folder: every language file
// has every text, the settings and window files read, each skin's pages build through the real
// page builders with every tag filled and every link naming an action or a page, the sample tree
// imports, and the data tool refuses what would ship a broken file.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/FolderTree.h"
#include "base/Localization.h"
#include "base/SIniFileClass.h"
#include "base/TextConversion.h"
#include "html/BackupsPage.h"
#include "html/SyncPage.h"
#include "html/EditingPage.h"
#include "html/HtmlParserW.h"
#include "html/PageFiles.h"
#include "html/PageRows.h"
#include "html/QuestionPage.h"
#include "html/TreeManagerPage.h"
#include "html/UnitManagerPage.h"
#include "store/KnowledgeTreeFile.h"
#include "tests/support/TempFolder.h"

// The test process's environment, handed unchanged to every program that RunProgram starts.
extern char** environ;

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using testing::ProgramFolderScope;
using testing::TempFolder;

// Relative paths are joined to these by plain string concatenation, so the trailing slash is
// required. kDist is the built program folder; kDataSource is the source data folder, read where a
// build would keep an existing file.
const std::string kDist = QUIBREL_TEST_DIST_DIR;  // ends in "/"
const std::string kDataSource = QUIBREL_TEST_DATA_SOURCE_DIR;  // ends in "/"

// These names are used as file names under localization/ and as folder names under skins/<skin>/.
// SkinPages runs every skin with every language, which makes four instances.
const std::vector<std::string> kLanguages = {"English", "French"};
const std::vector<std::string> kSkins = {"Standard", "Vampire"};
// Page folder names that each skin carries under English/. WindowFiles and ReadWindowSize check
// each one.
const std::vector<std::string> kPages = {"treemanager", "editing", "unitmanager", "question"};

// Every text the trainer fetches at start-up and on a language change.
const std::vector<std::string> kTextKeys = {
    "m1Str", "m2Str", "m3Str", "m4Str", "m5Str", "m6Str", "m7Str", "m8Str", "m9Str", "m10Str",
    "m11Str", "m12Str", "m13Str", "m16Str", "m17Str", "m18Str", "m19Str", "m20Str", "m21Str",
    "answer_now", "confirm_answers", "show_progress", "progress_learned", "progress_next_in",
    "progress_next_now", "progress_question_open", "progress_held_back", "progress_quiet_until",
    "progress_next_after", "progress_title",
    "progress_none", "progress_session", "progress_unit", "progress_left", "progress_right",
    "progress_wrong",
    "stop_eduction", "stop_education_message", "must_stop_caption", "must_stop_message",
    "no_more_to_study_caption", "no_more_to_study_message", "need_to_say_yes_caption",
    "need_to_say_yes_message", "need_to_say_no_caption", "need_to_say_no_message",
    "cant_access_skins_caption", "cant_access_skins_message", "not_idied_tree",
    "not_idied_message_tree", "sure_to_remove_tree_caption", "sure_to_remove_tree",
    "should_execute_caption", "should_execute_message", "empty_tree_caption", "empty_tree_message",
    "empty_named_tree_caption", "empty_named_tree", "reset_tree_caption", "reset_tree_message",
    "no_knowledge_unit_caption", "no_knowledge_unit_message", "remove_unit_caption",
    "remove_unit_message", "empty_named_unit_caption", "empty_named_unit", "YES", "NO",
    "MessageVoidValue", "MessageVoidPercentValue", "CurrentUnitsCount", "box_yes", "box_no",
    "box_ok", "box_cancel", "box_quit", "no_tray_closed_message", "about_notice", "language_english", "language_french", "imported_caption",
    "imported_message", "tree_exists_caption", "tree_exists_message", "EmptyManagerHint",
    "repair_store_caption", "repair_store_message", "repair_done_message", "repair_failed_message",
    "restore_backup_caption", "restore_backup_message", "restore_backup_done",
    "restore_backup_failed", "restore_while_teaching", "no_backup_selected", "BackupBeforeRepair",
    "BackupSound", "BackupDamaged", "SyncOn", "SyncOff", "SyncNever", "SyncThisComputer", "sync_caption",
    "sync_folder_refused", "dialog_sync_folder_title", "dialog_choose",
    "import_preview_caption", "import_preview_question", "import_progress_title",
    "import_preview_tree", "import_preview_units_one", "import_preview_units_many",
    "import_preview_more", "import_preview_dropped", "import_preview_dropped_nothing",
    "import_preview_media_one", "import_preview_media_many", "import_preview_empty_one",
    "import_preview_empty_many", "import_preview_duplicates_one", "import_preview_duplicates_many",
      "import_preview_empty_decks_one", "import_preview_empty_decks_many", "import_preview_empty_questions_one",
      "import_preview_empty_questions_many", "import_preview_encoding", "import_preview_header_left_out",
      "import_preview_header_kept", "import_preview_header_kept_detected", "import_preview_html",
      "import_preview_html_not_used",
      "import_preview_images_one", "import_preview_images_many", "import_preview_sounds_one", "import_preview_sounds_many", "import_preview_choices_one", "import_preview_choices_many", "import_preview_examples_one", "import_preview_examples_many", "import_preview_conjugations_one", "import_preview_conjugations_many", "import_preview_comparisons_one", "import_preview_comparisons_many", "import_preview_languages"};

// The page action table: what a link or form in a generated page may name.
const std::set<std::string> kActions = {
    "action_quit", "action_import", "action_export", "action_add_tree", "action_edit_tree",
    "action_remove_tree", "super_id", "action_help", "action_start", "action_help_editing",
    "save_tree", "sort_units", "action_reset_unit", "action_remove_unit", "action_edit_unit",
    "action_add_unit", "action_back", "internal_id", "save_unit", "action_help_editing_unit",
    "action_back_unit", "action_help_question", "action_yes_question", "action_no_question",
    "stop_teaching", "action_backups", "restore_backup", "units_page", "find_units",
    "action_undo_question", "action_later_question", "action_edit_question", "action_sync", "set_sync_folder",
    "action_choose_sync_folder", "action_sync_off", "action_sync_now"};

// Returns the whole file as raw bytes. A missing or unreadable file gives an empty string instead
// of an error, so a comparison against it fails instead of aborting the test.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program with an argument vector (no shell) and returns its exit status, -1 when it
// could not be started.
int RunProgram(const std::vector<std::string>& args) {
  // The argv entries point into args, which outlives the wait below. The const_cast only matches
  // posix_spawn's parameter type. The trailing nullptr ends the vector.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stderr goes to /dev/null, so the messages of expected refusals stay out of the
  // test output. stdout stays shared with the test.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a path to the program.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A failed wait or a death by signal returns -1, the same as a launch failure. Only a normal
  // exit yields a status that callers compare.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// --- language files -----------------------------------------------------------------------

TEST(LanguageFiles, EveryLanguageHasEveryTextAndTheSameKeys) {
  ProgramFolderScope scope;
  // The key set of the first language. Every later language must match it exactly.
  std::set<std::u16string> first_keys;
  for (const auto& language : kLanguages) {
    SCOPED_TRACE(language);
    const std::string bytes = ReadBytes(kDist + "localization/" + language + ".loc");
    // The mark is checked on the raw bytes, before Localization reads the file.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2)) << "byte-order mark";

    Localization loc(kDist + "localization/");
    loc.Load(language);
    for (const auto& key : kTextKeys) {
      std::u16string text;
      // ASSERT: a lookup that throws ends the whole test, including the languages not yet checked.
      ASSERT_NO_THROW(text = loc.GetWide(ToWide(key))) << key;
      EXPECT_FALSE(text.empty()) << key;
      // Leading and trailing spaces are part of a text; only the unit count label wants one,
      // since the number follows it directly.
      if (key == "CurrentUnitsCount") {
        EXPECT_EQ(text.back(), u' ') << key;
      } else if (!text.empty()) {
        EXPECT_NE(text.front(), u' ') << key;
        EXPECT_NE(text.back(), u' ') << key;
      }
      // The narrow form of every text must also be obtainable without throwing, not only the wide
      // form.
      ASSERT_NO_THROW(loc.GetNarrow(ToWide(key))) << key;
    }
    std::set<std::u16string> keys;
    for (const auto& [key, text] : loc.Entries()) {
      // A key listed twice in one file fails here even if both entries hold the same text.
      EXPECT_TRUE(keys.insert(key).second) << "duplicate key " << ToNarrow(key);
    }
    // The first language seeds the reference set, so its own comparison passes trivially. The
    // second language then fails on a missing key and on an extra key alike.
    if (first_keys.empty()) first_keys = keys;
    EXPECT_EQ(keys, first_keys) << "both languages carry the same keys";
  }
  // Any problem logged while loading either language fails the test, even when every lookup
  // succeeded.
  EXPECT_EQ(scope.Log(), "");
}

// --- settings and window files --------------------------------------------------------------

TEST(SettingsFile, ShippedValuesAreValidAndEveryNameCanBeWritten) {
  ProgramFolderScope scope;
  // Reads the copy in the built folder, which is what the trainer reads.
  SIniFileClass ini(kDist + "Quibrel.cini");
  const std::string language = ini.GetString("CURRENT LOCALIZATION");
  EXPECT_TRUE(language == "English" || language == "French") << language;
  const std::string skin = ini.GetString("currentskin");
  EXPECT_TRUE(skin == "Standard" || skin == "Vampire") << skin;
  const std::set<int32_t> periods = {0, 15, 30, 60, 300, 600, 900, 1800};
  // Only the listed Timeout values are accepted. Any other shipped value fails, and the message
  // prints it.
  EXPECT_TRUE(periods.count(ini.GetInt("Timeout"))) << ini.GetInt("Timeout");
  // The tray commands rewrite these names and fail when one is missing from the file.
  EXPECT_NO_THROW(ini.SetString("CURRENT LOCALIZATION", "French"));
  EXPECT_NO_THROW(ini.SetString("currentskin", "Vampire"));
  EXPECT_NO_THROW(ini.SetInt("Timeout", 1800));
  // Answers are confirmed unless the user turns it off (read from the source: a build keeps a
  // settings file that is there already).
  EXPECT_EQ(SIniFileClass(kDataSource + "Quibrel.cini").GetString("Confirm answers"), "1");
  EXPECT_EQ(scope.Log(), "");
}

TEST(SettingsFile, ABuildNeverReplacesTheUsersSettings) {
  // Runs the copy script through cmake -P twice: once into an empty folder, then over a file the
  // user has changed.
  TempFolder folder;
  const std::string script = kDataSource + "cmake/CopyIfMissing.cmake";
  const std::string destination = folder / "Quibrel.cini";
  // Uses the same source, destination and script on every call. Only the destination's contents
  // differ between the two runs.
  auto install = [&] {
    return RunProgram({QUIBREL_TEST_CMAKE, "-DSOURCE=" + kDataSource + "Quibrel.cini",
                "-DDESTINATION=" + destination, "-P", script});
  };
  // First run: no file exists yet, so the script must copy the source byte for byte.
  ASSERT_EQ(install(), 0);
  EXPECT_EQ(folder.Read("Quibrel.cini"), ReadBytes(kDataSource + "Quibrel.cini"));
  // Content written as though the user had edited the settings, with CR LF line ends. The second
  // run must leave it exactly as written.
  const std::string users = "CURRENT LOCALIZATION\r\nFrench\r\ncurrentskin\r\nVampire\r\nTimeout\r\n15\r\n";
  folder.Write("Quibrel.cini", users);
  ASSERT_EQ(install(), 0);
  EXPECT_EQ(folder.Read("Quibrel.cini"), users);
}

TEST(WindowFiles, EveryPageOfEverySkinHasItsSizeAndWindowFile) {
  ProgramFolderScope scope;
  for (const auto& skin : kSkins) {
    for (const auto& page : kPages) {
      SCOPED_TRACE(skin + "/" + page);
      // Only the English folder of each skin is checked for these two files.
      const std::string folder = kDist + "skins/" + skin + "/English/" + page + "/";
      SIniFileClass size(folder + "skin.cini");
      // Accepted window sizes: width 400 to 1400 and height 300 to 1000, bounds included.
      EXPECT_GE(size.GetInt("WIDTH"), 400);
      EXPECT_LE(size.GetInt("WIDTH"), 1400);
      EXPECT_GE(size.GetInt("HEIGHT"), 300);
      EXPECT_LE(size.GetInt("HEIGHT"), 1000);
      // Each page's window file must mark the window borderless and must give a corner radius and
      // an opacity. Only the presence of those two values is checked, not their contents.
      SIniFileClass window(folder + "matrix.neo");
      EXPECT_EQ(window.GetString("BORDERLESS"), "1");
      EXPECT_FALSE(window.GetString("CORNER RADIUS").empty());
      EXPECT_FALSE(window.GetString("OPACITY").empty());
    }
  }
  EXPECT_EQ(scope.Log(), "");
}

TEST(ProgramFolder, WritableFoldersExistAndHelpIsCopiedByteForByte) {
  // Folders the program writes into must exist in the built folder, even when empty.
  for (const char* folder : {"knowledge/trees", "knowledge/units", "html", "temp", "samples"}) {
    EXPECT_TRUE(fs::is_directory(kDist + folder)) << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(kDist + "icons/quibrel.svg"));
  const fs::path help = kDataSource + "help";
  // A source tree without a help folder compares nothing. Files present in the built help folder
  // but absent from the source are not looked at.
  if (fs::is_directory(help)) {
    for (const auto& entry : fs::recursive_directory_iterator(help)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), help).string();
      // Compared as a flag: a failure names the file instead of dumping a whole help file.
      EXPECT_TRUE(ReadBytes(kDist + "help/" + relative) == ReadBytes(entry.path().string()))
          << relative << " differs from its source";
    }
  }
}

// --- skins: every page through the real builders ------------------------------------------

// Targets of href, src and action attributes and of script navigations.
std::vector<std::string> LinkTargets(const std::string& html) {
  // Only double-quoted attribute values are matched, so href='x' is not found. Script navigations
  // are matched only in the single-quoted form location.href = '...'. For example,
  // href="super_id7" yields super_id7.
  static const std::regex kAttribute(R"re(\b(?:href|src|action)="([^"]*)")re");
  static const std::regex kScript(R"re(location\.href\s*=\s*'([^']*)')re");
  std::vector<std::string> targets;
  // Attribute targets come first and script targets after, as two passes. Callers treat the result
  // as a set, so the order does not matter.
  for (const auto* re : {&kAttribute, &kScript}) {
    for (auto it = std::sregex_iterator(html.begin(), html.end(), *re); it != std::sregex_iterator(); ++it) {
      targets.push_back((*it)[1].str());
    }
  }
  return targets;
}

std::vector<std::string> Tags(const std::string& html) {
  // The match is non-greedy, so <!--%a%--><!--%b%--> yields a and b rather than one long match. In
  // this regex syntax "." does not match a line break, so a tag split across lines is not found.
  static const std::regex kTag(R"re(<!--%(.*?)%-->)re");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), kTag); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1].str());
  }
  return names;
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search restarts one character after each hit, so overlapping matches count: "aa" occurs in
  // "aaa" twice.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The parameter is (skin, language). Each instance builds every page into its own program folder
// and checks the files written to temp/.
class SkinPages : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {
 protected:
  void SetUp() override {
    const auto& [skin, language] = GetParam();
    program_ = scope_.folder().str();
    for (const auto& lang : kLanguages) {
      // Both languages of the skin are copied, not only the one under test. Each copy must report
      // more than zero.
      ASSERT_GT(CopyFolderInto(kDist + "skins/" + skin + "/" + lang, program_ + "html"), 0u);
    }
    // Created only after the skin files are in place under html/.
    files_ = std::make_unique<html::PageFiles>(program_, language);
    Localization loc(kDist + "localization/");
    loc.Load(language);
    // These are the same localized texts the trainer would pass to the builders, read from the
    // built localization folder.
    texts_.message_void = loc.GetWide(u"MessageVoidValue");
    texts_.message_void_percent = loc.GetWide(u"MessageVoidPercentValue");
    texts_.yes = loc.GetWide(u"YES");
    texts_.no = loc.GetWide(u"NO");
    units_count_ = loc.GetWide(u"CurrentUnitsCount");
  }

  // The generated page as UTF-8, after checking it kept its byte-order mark.
  std::string Generated(const std::string& file) {
    // An empty or missing file returns early. That keeps text[0] from being read on an empty
    // string, and it makes the callers' find checks fail.
    const std::u16string text = ReadWideFile(program_ + "temp/" + file);
    EXPECT_FALSE(text.empty()) << file;
    if (text.empty()) return {};
    EXPECT_EQ(text[0], u'\xFEFF') << file;
    // The mark is dropped before conversion, so the returned text starts with the page's first
    // real character.
    return ToNarrow(text.substr(1));
  }

  // No page in temp/ keeps a tag a builder fills (block markers may stay: they are comments), and
  // every link names an action, a selection or a page that exists there; the action names met
  // are added to `used`.
  void CheckBuild(const std::string& build, std::set<std::string>& used) {
    // Block markers are the only tags allowed to survive a build. Any other <!--%name%--> left in
    // a page is a tag no builder filled.
    static const std::set<std::string> kMarkers = {"CycleStart", "CycleEnd", "TO_REMOVE_START",
                                                   "TO_REMOVE_END", "HelpSectionStart", "HelpSectionEnd",
                                                   "PagerStart", "PagerEnd"};
    SCOPED_TRACE(build);
    // regex_match needs the whole target, so super_id7 and internal_id21 count as uses of super_id
    // and internal_id, while super_id7x does not.
    static const std::regex kSelection(R"re((super_id|internal_id)\d+)re");
    for (const auto& entry : fs::directory_iterator(program_ + "temp")) {
      const std::string file = entry.path().filename().string();
      const std::string html = Generated(file);
      for (const auto& tag : Tags(html)) {
        EXPECT_TRUE(kMarkers.count(tag)) << file << " keeps the tag " << tag;
      }
      for (std::string target : LinkTargets(html)) {
        // units_page?page=5 becomes units_page. A target without a query is kept whole, because
        // find then returns npos.
        target = target.substr(0, target.find('?'));  // a GET query is the action's fields
        std::smatch m;
        // The drag-area target action_index-0 is accepted here although kActions does not list it.
        // The final check demands it separately.
        if (kActions.count(target) || target == "action_index-0") {
          used.insert(target);
        } else if (std::regex_match(target, m, kSelection)) {
          used.insert(m[1].str());
        } else {
          // Any other target must be a page of the current build. This is why each build starts
          // from an empty temp folder.
          EXPECT_TRUE(fs::is_regular_file(program_ + "temp/" + target))
              << file << " links to " << target << ", neither an action nor a page of this build";
        }
      }
    }
  }

  // Each build starts from an empty temp folder, so every page there belongs to it.
  void StartBuild() { fs::remove_all(program_ + "temp"); }

  // The program folder for this instance. Its log must stay empty for the whole test.
  ProgramFolderScope scope_;
  std::string program_;
  // Created in SetUp, because it needs the skin files copied there first and the language from the
  // parameter.
  std::unique_ptr<html::PageFiles> files_;
  html::EditingTexts texts_;
  // Held apart from texts_ because the tree manager builder takes only this label.
  std::u16string units_count_;
  // One parser is shared by every build in a test, so a build must not depend on the state a
  // previous build left in it.
  html::HtmlParserW engine_;
};

TEST_P(SkinPages, EveryPageBuildsWithEveryTagFilledAndEveryLinkAnAction) {
  // Action names collected across every build of the test. The final loop requires each one to
  // appear somewhere.
  std::set<std::string> used;
  // The double space in the first name must come out as two &nbsp;. The third tree's 150.0 drives
  // the ">0%<" check: its learned share must show as 0, never a negative number.
  const std::vector<html::TreeRow> trees = {
      {7, u"World  capitals", u"Thirty capitals.\r\nWith &quot;facts&quot;.", 100.0, 30, {}},
      {8, u"Verbs", u"", 33.4, 2, {}},
      {9, u"Chords", u"x &lt;y&gt; z", 150.0, 0, {}}};
  const std::vector<html::UnitRow> units = {
      {21, u"What is the capital of Peru?", u"Lima", 3}, {22, u"Bolivia?", u"Sucre", 0}};

  StartBuild();
  // Returns the first tree's id, 7 here. Without trees it returns -1, as the next build shows.
  EXPECT_EQ(html::TreeManagerPage::Build(engine_, *files_, trees, units_count_), 7);
  CheckBuild("tree manager", used);
  {
    const std::string list = Generated("treelist.htm");
    EXPECT_EQ(Count(list, "href=\"super_id7\""), 1u);
    EXPECT_EQ(Count(list, "href=\"super_id9\""), 1u);
    // Exactly one row is preselected.
    EXPECT_EQ(Count(list, "CHECKED"), 1u);
    EXPECT_NE(list.find("World&nbsp;&nbsp;capitals"), std::string::npos);
    EXPECT_NE(list.find(">0%<"), std::string::npos) << "learned share of the third tree, never below 0";
    EXPECT_EQ(list.find(">-"), std::string::npos);
    EXPECT_NE(Generated("treemanager.htm").find("name=\"PREVIEW\""), std::string::npos);
    // The preview joins the unit count label directly to the first tree's 30 units.
    EXPECT_NE(Generated("preview.htm").find(ToNarrow(units_count_) + "30)"), std::string::npos);
  }

  StartBuild();
  EXPECT_EQ(html::TreeManagerPage::Build(engine_, *files_, {}, units_count_), -1);
  CheckBuild("tree manager without trees", used);
  // With no trees the whole cycle block is removed, markers included, not just left empty.
  EXPECT_EQ(Generated("treelist.htm").find("super_id"), std::string::npos);
  EXPECT_EQ(Generated("treelist.htm").find("CycleStart"), std::string::npos);

  StartBuild();
  html::EditingPage::BuildNewTree(engine_, *files_, texts_);
  CheckBuild("new tree", used);
  {
    const std::string page = Generated("editing.htm");
    EXPECT_EQ(page.find("name=\"UNITS\""), std::string::npos) << "a new tree has no unit part";
    for (const char* field : {"name", "description", "repetitions", "default"}) {
      EXPECT_NE(page.find(std::string("name=\"") + field + "\""), std::string::npos) << field;
    }
    // A GET form sends its fields as a query after the action name, which CheckBuild cuts off at
    // '?'.
    EXPECT_NE(page.find("method=\"get\""), std::string::npos);
    EXPECT_NE(page.find(ToNarrow(texts_.message_void_percent)), std::string::npos);
  }

  StartBuild();
  // The description is passed already escaped. The page must show it as given.
  const html::TreeForm form{u"World capitals", u"Thirty &quot;capitals&quot;", 15, 3};
  // The result is the selected unit's id: the first unit (21) by default, the one passed (1001
  // below), and -1 without units.
  EXPECT_EQ(html::EditingPage::BuildStoredTree(engine_, *files_, texts_, form, units), 21);
  CheckBuild("stored tree", used);
  {
    const std::string page = Generated("editing.htm");
    EXPECT_EQ(page.find("HelpSectionStart"), std::string::npos) << "a stored tree has no new-tree note";
    EXPECT_NE(page.find("name=\"UNITS\""), std::string::npos);
    EXPECT_NE(page.find("name=\"PREVIEW\""), std::string::npos);
    EXPECT_NE(page.find("value=\"World capitals\""), std::string::npos);
    // "New unit" sends the tree form with "then" = "add_unit", so unsaved edits are kept.
    EXPECT_NE(page.find("form=\"form\" onclick=\"document.getElementById('then').value='add_unit'\""),
              std::string::npos);
    EXPECT_NE(page.find("name=\"then\""), std::string::npos);
    const std::string list = Generated("unitslist.htm");
    // The prefix internal_id2 matches both internal_id21 and internal_id22, hence two.
    EXPECT_EQ(Count(list, "href=\"internal_id2"), 2u);
    // At least one row must show the localized YES text between tags.
    EXPECT_NE(list.find(">" + ToNarrow(texts_.yes) + "<"), std::string::npos);
    // The list colours finished units by comparing with the skin's copy of the "YES" text.
    EXPECT_NE(list.find("data-finished=\"" + ToNarrow(texts_.yes) + "\""), std::string::npos);
  }

  StartBuild();
  std::vector<std::u16string> names;
  // 1001 units named Unit 1 to Unit 1001, each with an empty description and 1 as the last field.
  for (int32_t id = 1; id <= 1001; ++id) names.push_back(u"Unit " + ToWide(std::to_string(id)));
  std::vector<html::UnitRow> many;
  for (int32_t id = 1; id <= 1001; ++id) many.push_back({id, names[static_cast<size_t>(id - 1)], u"", 1});
  // Unit 1001 is selected, and the search text is full of quotes and angle brackets. The search
  // box must echo that text escaped, as the next check shows.
  EXPECT_EQ(html::EditingPage::BuildStoredTree(engine_, *files_, texts_, form, many, 1001,
                                               html::UnitListQuery{u"\"<Unit>\"", std::nullopt}),
            1001);
  CheckBuild("stored tree with a long list and a search", used);
  EXPECT_NE(Generated("unitslist.htm").find("value=\"&quot;&lt;Unit&gt;&quot;\""), std::string::npos);
  StartBuild();
  // The same long list without a search. Only unit 1001 may appear on the page shown, and a pager
  // link to units_page?page=5 and a find_units form must exist.
  EXPECT_EQ(html::EditingPage::BuildStoredTree(engine_, *files_, texts_, form, many, 1001), 1001);
  CheckBuild("stored tree with a long list", used);
  {
    const std::string list = Generated("unitslist.htm");
    EXPECT_EQ(Count(list, "href=\"internal_id"), 1u) << "the last page holds the selected unit alone";
    EXPECT_NE(list.find("href=\"units_page?page=5\""), std::string::npos);
    EXPECT_NE(list.find("action=\"find_units\""), std::string::npos);
  }

  StartBuild();
  EXPECT_EQ(html::EditingPage::BuildStoredTree(engine_, *files_, texts_, form, {}), -1);
  CheckBuild("stored tree without units", used);

  StartBuild();
  // Builds the unit page with the empty-value message text and a unit with 2 as its last field.
  html::UnitManagerPage::Build(engine_, *files_, texts_.message_void, {u"Peru?", u"Lima", 2});
  CheckBuild("unit", used);
  {
    const std::string page = Generated("unitmanager.htm");
    for (const char* field : {"name", "description", "default"}) {
      EXPECT_NE(page.find(std::string("name=\"") + field + "\""), std::string::npos) << field;
    }
  }

  StartBuild();
  // The question arrives already escaped. Finding &quot;Peru&quot; unchanged proves it was not
  // escaped a second time, which would have produced &amp;quot;.
  html::QuestionPage::Build(engine_, *files_, u"What is the capital of &quot;Peru&quot;?", u"Lima");
  CheckBuild("question", used);
  EXPECT_NE(Generated("question.htm").find("&quot;Peru&quot;"), std::string::npos);
  // A recorded "didn't know" reloads only the shell's page frame, found by this name.
  EXPECT_NE(Generated("run.htm").find(std::string("name=\"") + html::PageFiles::kPageFrame +
                                      "\" src=\"question.htm\""),
            std::string::npos);
  StartBuild();
  // Answers must be confirmed, and the final true marks an earlier missed answer. Both must show
  // in the page's data-answers attribute.
  html::QuestionPage::Build(engine_, *files_, u"Peru?", u"Lima",
                            html::QuestionPage::Answers::Confirmed, u"", true);
  CheckBuild("question after a missed answer", used);
  EXPECT_NE(Generated("question.htm").find("data-answers=\"confirm given-no\""), std::string::npos);

  StartBuild();
  // Two backups, the second with a note. The first listed backup must be preselected, and the note
  // must appear.
  html::BackupsPage::Build(engine_, *files_,
                           {{"knowledge-2026-12-15-112233", u"2026-12-15 11:22:33", u""},
                            {"knowledge-before-repair-2026-12-14-080000", u"2026-12-14 08:00:00", u"before a repair"}});
  CheckBuild("backups", used);
  {
    const std::string page = Generated("backups.htm");
    EXPECT_EQ(Count(page, "name=\"backup\""), 2u);
    EXPECT_NE(page.find("value=\"knowledge-2026-12-15-112233\" checked"), std::string::npos);
    EXPECT_NE(page.find("before a repair"), std::string::npos);
  }

  StartBuild();
  // The folder holds a quote, and the computer name and the problem text hold angle brackets. Each
  // must come out escaped: the quote as &quot;, the brackets as &lt; and &gt;.
  html::SyncPage::Build(engine_, *files_,
                        {u"On", u"/home/me/Sync/q\"uibrel", u"desk <1>", u"00000000000000a1", u"2026-12-16 10:00:00",
                         {{u"desk <1> (this computer)", u"00000000000000a1", u"12"}, {u"laptop", u"00000000000000b2", u"7"}},
                         {u"The journal x.journal is damaged at byte 9: <bad>"}});
  CheckBuild("sync", used);
  {
    const std::string page = Generated("sync.htm");
    EXPECT_NE(page.find("value=\"/home/me/Sync/q&quot;uibrel\""), std::string::npos) << page;
    EXPECT_NE(page.find("laptop"), std::string::npos);
    EXPECT_NE(page.find("<li>The journal x.journal is damaged at byte 9: &lt;bad&gt;</li>"), std::string::npos);
    // The raw name must appear nowhere in the page, in a value or in text.
    EXPECT_EQ(page.find("desk <1>"), std::string::npos) << "a name is text, never markup";
  }

  for (const auto& page : kPages) {
    // Reads the window size for the language under test. Every page must report a positive width
    // and height.
    const html::WindowSize size = files_->ReadWindowSize(page);
    EXPECT_GT(size.width, 0u) << page;
    EXPECT_GT(size.height, 0u) << page;
  }
  // Every action in the table must be offered by some page across all the builds of this test, not
  // by one build alone.
  for (const auto& action : kActions) {
    // "New unit" is the tree form's second submit button ("then" = "add_unit"), not a link.
    if (action == "action_add_unit") continue;
    EXPECT_TRUE(used.count(action)) << "no page offers " << action;
  }
  EXPECT_TRUE(used.count("action_index-0")) << "no drag area";
  EXPECT_EQ(scope_.Log(), "");
}

// Test names join skin and language, for example StandardFrench.
INSTANTIATE_TEST_SUITE_P(AllSkins, SkinPages,
                         ::testing::Combine(::testing::ValuesIn(kSkins), ::testing::ValuesIn(kLanguages)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + std::get<1>(info.param);
                         });

// --- sample trees ---------------------------------------------------------------------------

TEST(SampleTrees, EverySampleIsACompleteTreeReadyToStudy) {
  // At least one .knw sample must exist, so an empty samples folder fails.
  size_t samples = 0;
  for (const auto& entry : fs::directory_iterator(kDist + "samples")) {
    // Only .knw files count as samples. Other files in the folder are ignored.
    if (entry.path().extension() != ".knw") continue;
    ++samples;
    SCOPED_TRACE(entry.path().filename().string());
    KnowledgeTreeFile file;
    std::string problem;
    // ASSERT: the first sample that fails to parse ends the test, and the parser's explanation is
    // printed.
    ASSERT_TRUE(KnowledgeTreeFile::Parse(ReadBytes(entry.path().string()), &file, &problem)) << problem;
    EXPECT_FALSE(file.tree.name.empty());
    EXPECT_GT(file.tree.default_count, 0);
    // A sample must be fresh: remaining_percent exactly 100.0, and every unit's remaining equal to
    // the tree's default_count.
    EXPECT_EQ(file.tree.remaining_percent, 100.0);
    EXPECT_GE(file.units.size(), 20u);
    std::set<std::u16string> questions;
    for (const auto& unit : file.units) {
      EXPECT_FALSE(unit.description.empty()) << ToNarrow(unit.name);
      EXPECT_EQ(unit.remaining, file.tree.default_count) << ToNarrow(unit.name);
      // Unit names are the questions. The same name twice in one sample fails.
      EXPECT_TRUE(questions.insert(unit.name).second) << "asked twice: " << ToNarrow(unit.name);
      // Passes only when EscapeForPage has nothing left to change in the stored name.
      EXPECT_EQ(KnowledgeTreeFile::EscapeForPage(unit.name), unit.name) << "stored escaped";
    }
  }
  EXPECT_GE(samples, 1u);
}

// --- the data tool --------------------------------------------------------------------------

struct ToolCase {
  const char* name;
  const char* command;
  // The file content written to in.txt before the run.
  std::string input;
  // The expected exit status. A non-zero status means no output file and no .part file may remain.
  int status;
  std::string output;  // expected bytes when status is 0
};

TEST(DataTool, ConvertsOrRefusesWithoutLeavingAFile) {
  const std::string bom("\xFF\xFE", 2);
  // Expected outputs use the length-taking string constructor because they contain zero bytes that
  // would end a plain literal. In the first case, "k\nv\n" becomes the mark, then each character
  // followed by a zero byte, with each LF written as CR LF: 12 bytes after the mark.
  const std::vector<ToolCase> cases = {
      {"loc gets BOM and CR LF", "loc", "k\nv\n", 0, bom + std::string("k\0\r\0\n\0v\0\r\0\n\0", 12)},
      {"loc keeps a trailing space", "loc", "k\nv \n", 0,
       bom + std::string("k\0\r\0\n\0v\0 \0\r\0\n\0", 14)},
      {"page fills strings", "page", "<b>{{lang}}</b>", 0, bom + std::string("<\0b\0>\0e\0n\0<\0/\0b\0>\0", 18)},
      {"page with an unknown placeholder", "page", "{{nope}}", 1, ""},
      {"page fills a set text from the strings", "page", "{{title}}", 0,
       bom + std::string("[\0e\0n\0]\0", 8)},
      {"page with a set text naming an unknown placeholder", "page", "{{broken}}", 1, ""},
      {"page with an unclosed tag", "page", "a<!--%x-->b<!--%y%-->", 1, ""},
      {"invalid UTF-8", "loc", "k\n\xC3(\n", 1, ""},
      {"overlong UTF-8", "loc", "\xC0\xAF", 1, ""},
      {"knw escapes like a saved page", "knw", "name: A\"<\nunit: Q\nanswer: x>y\nremaining: 0\n", 0,
       std::string("\x0B\0\0\0", 4) + std::string("A\0&\0q\0u\0o\0t\0;\0&\0l\0t\0;\0", 22) +
           std::string(4, '\0') + std::string("\0\0\0\0\0\0\x59\x40", 8) +
           std::string("\x03\0\0\0\x0F\0\0\0\x01\0\0\0", 12) + std::string("\x01\0\0\0Q\0", 6) +
           std::string("\x06\0\0\0x\0&\0g\0t\0;\0y\0", 16) + std::string(4, '\0')},
      {"knw with an unknown field", "knw", "name: A\ncolour: red\nunit: Q\n", 1, ""},
      {"knw without units", "knw", "name: A\n", 1, ""},
  };
  TempFolder folder;
  // The page cases read lang = en from here. So {{lang}} becomes en, and the set text
  // title=[{{lang}}] turns {{title}} into [en].
  folder.Write("strings.txt", "lang = en\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder.Write("in.txt", c.input);
    const std::string out = folder / "out.bin";
    // Removed before each case, so a file left by an earlier case cannot pass or fail this one.
    std::filesystem::remove(out);
    std::vector<std::string> args = {QUIBREL_TEST_DATATOOL, c.command, folder / "in.txt", out};
    // Every page case gets both set texts, including broken={{nope}}. The passing page cases show
    // that a bad set text is refused only when the page uses it.
    if (std::string(c.command) == "page") {
      args.push_back("--strings");
      args.push_back(folder / "strings.txt");
      for (const char* set : {"title=[{{lang}}]", "broken={{nope}}"}) {
        args.push_back("--set");
        args.push_back(set);
      }
    }
    EXPECT_EQ(RunProgram(args), c.status);
    if (c.status == 0) {
      EXPECT_EQ(folder.Read("out.bin"), c.output);
    } else {
      // A refusal must leave neither the output nor its .part file behind.
      EXPECT_FALSE(fs::exists(out));
      EXPECT_FALSE(fs::exists(out + ".part"));
    }
  }
}

}  // namespace
}  // namespace quibrel
