/*
 * Builds a small skin on disk for page tests from two in-memory tables: Pages maps each page
 * folder to its file names and markup, and Sizes gives each page's window width and height.
 * WriteTestSkin walks every page and writes each markup file through WriteUtf16Page into the
 * requested language folder. It then writes skin.cini and matrix.neo into that page's English
 * folder, so the window files always land under English whatever language is asked for. WriteBytes
 * creates any missing parent folders before every write, so callers never prepare the tree
 * themselves.
 */
#include "tests/support/TestSkin.h"

#include <filesystem>
#include <fstream>
#include <map>

#include "base/TextConversion.h"

namespace quibrel::testing {

namespace {

// Action links appended to the question page's body. They are kept apart so the question markup in
// Pages can be built by plain string concatenation.
const char kQuestionLinks[] =
    "<a href=\"action_yes_question\">yes</a> <a href=\"action_no_question\">no</a> "
    "<a href=\"action_help_question\">help</a> <a href=\"stop_teaching\">stop</a> "
    "<a href=\"action_undo_question\">undo</a> "
    "<a href=\"action_later_question\">later</a> <a href=\"action_edit_question\">edit</a> "
    "<a href=\"action_quit\">close</a> <a href=\"action_index-0\">drag</a>";

// page -> file -> markup
const std::map<std::string, std::map<std::string, std::string>>& Pages() {
  // A function-local static, built once on the first call and shared by every later call. Template
  // tags are written as HTML comments of the form <!--%Name%-->, so the page builders under test
  // must find these exact spellings in the files.
  static const std::map<std::string, std::map<std::string, std::string>> pages = {
      {"treemanager",
       {{"run.htm",
         "<html><frameset rows=\"*,0\"><frame name=\"MAIN\" src=\"treemanager.htm\">"
         "<frame name=\"SRC\" src=\"source.htm\"></frameset></html>"},
        {"source.htm", "<p>source</p>"},
        {"treemanager.htm",
         "<html><head><meta charset=\"utf-8\"></head><body><a href=\"action_index-0\">drag</a>"
         "<a href=\"action_quit\">quit</a> <a href=\"action_add_tree\">add</a> "
         "<a href=\"action_edit_tree\">edit</a> <a href=\"action_remove_tree\">remove</a> "
         "<a href=\"action_import\">import</a> <a href=\"action_export\">export</a> "
         "<a href=\"action_start\">start</a> <a href=\"action_help\">help</a>"
         "<div class=\"studying\" <!--%StudyingHidden%-->><b><!--%StudyingTree%--></b>"
         "<a href=\"stop_teaching\">stop</a></div>"
         "<iframe name=\"LIST\" src=\"treelist.htm\"></iframe>"
         "<iframe name=\"PREVIEW\" src=\"runint.htm\"></iframe></body></html>"},
        {"treelist.htm",
         "<table><!--%CycleStart%--><tr><td><input type=\"radio\" name=\"t\" <!--%Checked%-->>"
         "<a href=\"super_id<!--%OnClick%-->\"><!--%TreeName%--></a></td>"
         "<td><!--%Coefficient%-->%</td></tr><!--%CycleEnd%--></table>"},
        {"runint.htm",
         "<iframe name=\"TREEPREVIEW\" src=\"preview.htm\"></iframe>"
         "<iframe name=\"SRCINT\" src=\"sourceint.htm\"></iframe>"},
        {"sourceint.htm", "<p>sourceint</p>"},
        {"preview.htm", "<pre><!--%Description%--></pre>"},
        {"runbackups.htm",
         "<html><frameset rows=\"*,0\"><frame name=\"MAIN\" src=\"backups.htm\">"
         "<frame name=\"SRC\" src=\"source.htm\"></frameset></html>"},
        {"backups.htm",
         "<html><body><form action=\"restore_backup\" method=\"get\"><!--%CycleStart%-->"
         "<input type=\"radio\" name=\"backup\" value=\"<!--%BackupName%-->\" <!--%Checked%-->>"
         "<b><!--%BackupTime%--></b> <i><!--%BackupKind%--></i><!--%CycleEnd%--></form>"
         "<a href=\"action_back\">back</a></body></html>"},
        {"runsync.htm",
         "<html><frameset rows=\"*,0\"><frame name=\"MAIN\" src=\"sync.htm\">"
         "<frame name=\"SRC\" src=\"source.htm\"></frameset></html>"},
        {"sync.htm",
         "<html><body><p><!--%SyncState%--></p><form action=\"set_sync_folder\" method=\"get\">"
         "<input name=\"folder\" value=\"<!--%SyncFolder%-->\"></form>"
         "<p><!--%DeviceName%--> <!--%DeviceId%--> <!--%LastMerge%--></p><!--%CycleStart%-->"
         "<div><b><!--%ComputerName%--></b> <i><!--%ComputerId%--></i> <u><!--%ComputerEvents%--></u></div>"
         "<!--%CycleEnd%--><ul><!--%SyncProblems%--></ul><a href=\"action_choose_sync_folder\">choose</a>"
         "<a href=\"action_sync_off\">off</a><a href=\"action_sync_now\">now</a>"
         "<a href=\"action_back\">back</a></body></html>"}}},
      {"editing",
       {{"run.htm",
         "<html><frameset rows=\"*,0\"><frame name=\"MAIN\" src=\"editing.htm\">"
         "<frame name=\"SRC\" src=\"source.htm\"></frameset></html>"},
        {"source.htm", "<p>source</p>"},
        {"editing.htm",
         "<html><body><a href=\"action_index-0\">drag</a>"
         "<script>var empty='<!--%MessageVoidValue%-->', percent='<!--%MessageVoidPercentValue%-->';"
         "</script><form action=\"save_tree\" method=\"get\" accept-charset=\"utf-8\">"
         "<input type=\"hidden\" name=\"then\" value=\"\">"
         "<input name=\"name\" value=\"<!--%name%-->\">"
         "<textarea name=\"description\"><!--%description%--></textarea>"
         "<input name=\"default\" value=\"<!--%default%-->\">"
         "<input name=\"repetitions\" value=\"<!--%repetitions%-->\"></form>"
         "<a href=\"action_back\">back</a>"
         "<!--%HelpSectionStart%--><a href=\"action_help_editing\">help</a><!--%HelpSectionEnd%-->"
         "<!--%TO_REMOVE_START%--><div id=\"units\"><iframe name=\"UNITS\" src=\"runint2.htm\">"
         "</iframe><iframe name=\"PREVIEW\" src=\"runint.htm\"></iframe>"
         "<a href=\"sort_units\">sort</a> <a href=\"action_reset_unit\">reset</a> "
         "<a href=\"action_remove_unit\">remove</a> <a href=\"action_edit_unit\">edit</a> "
         "<a href=\"action_add_unit\">add</a></div><!--%TO_REMOVE_END%--></body></html>"},
        {"runint.htm",
         "<iframe name=\"UNITPREVIEW\" src=\"preview_ed.htm\"></iframe>"
         "<iframe name=\"SRCINT\" src=\"sourceint.htm\"></iframe>"},
        {"runint2.htm",
         "<iframe name=\"UNITLIST\" src=\"unitslist.htm\"></iframe>"
         "<iframe name=\"SRCINT2\" src=\"sourceint2.htm\"></iframe>"},
        {"sourceint.htm", "<p>sourceint</p>"},
        {"sourceint2.htm", "<p>sourceint2</p>"},
        {"unitslist.htm",
         "<table><!--%CycleStart%--><tr><td><input type=\"radio\" name=\"u\" <!--%Checked%-->>"
         "<a href=\"internal_id<!--%OnClick%-->\"><!--%UnitName%--></a></td>"
         "<td><!--%Finished%--></td></tr><!--%CycleEnd%--></table>"},
        {"preview_ed.htm", "<pre><!--%value%--></pre><b><!--%probability%--></b>"}}},
      {"unitmanager",
       {{"run.htm",
         "<html><frameset rows=\"*,0\"><frame name=\"MAIN\" src=\"unitmanager.htm\">"
         "<frame name=\"SRC\" src=\"source.htm\"></frameset></html>"},
        {"source.htm", "<p>source</p>"},
        {"unitmanager.htm",
         "<html><body><script>var empty='<!--%MessageVoidValue%-->';</script>"
         "<form action=\"save_unit\" method=\"get\"><input type=\"hidden\" name=\"then\" value=\"\">"
         "<input name=\"name\" value=\"<!--%name%-->\">"
         "<textarea name=\"description\"><!--%description%--></textarea>"
         "<input name=\"default\" value=\"<!--%default%-->\"></form>"
         "<a href=\"action_back_unit\">back</a> <a href=\"action_help_editing_unit\">help</a>"
         "<a href=\"action_index-0\">drag</a></body></html>"}}},
      {"question",
       {{"run.htm",
         "<html><frameset rows=\"*,0\"><frame name=\"PAGE\" src=\"question.htm\">"
         "<frame name=\"SRC\" src=\"source.htm\"></frameset></html>"},
        {"source.htm", "<p>source</p>"},
        {"question.htm",
         std::string("<html><body><h1><!--%name%--></h1><div><!--%description%--></div>"
                     "<p data-answers=\"<!--%answers%-->\"></p><p id=\"corner\"><!--%progress%--></p>") +
             kQuestionLinks + "</body></html>"}}},
  };
  // Each std::map iterates in sorted key order, so WriteTestSkin writes pages and files in
  // alphabetical order, not in the order written here.
  return pages;
}

// Width and height per page folder, keyed by the same names as Pages. WriteTestSkin looks each
// page up with at(), so a page added to Pages without an entry here throws std::out_of_range.
const std::map<std::string, std::pair<int, int>>& Sizes() {
  static const std::map<std::string, std::pair<int, int>> sizes = {
      {"treemanager", {640, 480}}, {"editing", {700, 500}}, {"unitmanager", {500, 400}},
      {"question", {400, 300}}};
  return sizes;
}

// Writes the bytes exactly as given. Binary mode keeps the \r\n in skin.cini from being
// translated. create_directories does nothing for folders that already exist.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement. A failed
  // open or write is not reported to the caller.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// ToWide turns the UTF-8 text into UTF-16 code units. The U+FEFF put in front becomes the
// byte-order mark once the units are split below.
void WriteUtf16Page(const std::string& path, const std::string& utf8) {
  std::u16string wide = u"\uFEFF" + ToWide(utf8);
  std::string bytes;
  // Each 16-bit unit is split low byte first, giving UTF-16LE whatever the host byte order is. For
  // example, 'a' (0x0061) becomes 61 00, and the mark 0xFEFF becomes FF FE. A surrogate pair from
  // ToWide is two units and is written as two byte pairs.
  for (char16_t unit : wide) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  WriteBytes(path, bytes);
}

// program_folder is joined by plain concatenation, so it must end with a separator. For example,
// "/tmp/p/" with the default language gives "/tmp/p/html/English/question/run.htm".
void WriteTestSkin(const std::string& program_folder, const std::string& language) {
  for (const auto& [page, files] : Pages()) {
    for (const auto& [file, markup] : files) {
      WriteUtf16Page(program_folder + "html/" + language + "/" + page + "/" + file, markup);
    }
    // Throws std::out_of_range for any page that has no Sizes entry.
    const auto& [width, height] = Sizes().at(page);
    // The window files always go to the English folder, even when language is something else. A
    // non-English run therefore writes into two trees: templates under language, and skin.cini and
    // matrix.neo under English.
    const std::string english = program_folder + "html/English/" + page + "/";
    // Alternating key and value lines, each ending in CRLF. For question this gives WIDTH, 400,
    // HEIGHT, 300.
    WriteBytes(english + "skin.cini",
               "WIDTH\r\n" + std::to_string(width) + "\r\nHEIGHT\r\n" + std::to_string(height) + "\r\n");
    // Written as raw bytes through WriteBytes, not as UTF-16 like the templates.
    WriteBytes(english + "matrix.neo", "matrix");
  }
}

}  // namespace quibrel::testing
