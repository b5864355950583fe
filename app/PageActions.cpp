#include "app/PageActions.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "app/Commands.h"
#include "app/StoreMessages.h"
#include "app/Texts.h"
#include "base/ErrorLog.h"
#include "base/ParseIdList.h"
#include "base/TextConversion.h"
#include "html/PageText.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::app {

namespace {

constexpr char kHelpViewer[] = "PagrinBrowser";
constexpr char kHelpHeight[] = "800";
constexpr char kHelpWidth[] = "750";

}  // namespace

std::u16string StoredFormText(const std::string& field) {
  std::u16string text = ToWide(field);
  size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  return html::ForStore(text.substr(first, text.find_last_not_of(u' ') - first + 1));
}

std::string TreeFileName(const std::string& shown_name) {
  constexpr size_t kNameMax = 255;
  constexpr char kExtension[] = ".knw";
  std::string name;
  for (char c : shown_name) {
    if (c == '\0') continue;
    name += c == '/' ? '_' : c;
  }
  size_t room = kNameMax - (sizeof(kExtension) - 1);
  if (name.size() > room) {
    // Back to the start of a UTF-8 sequence, so the cut leaves no half character.
    while (room > 0 && (static_cast<unsigned char>(name[room]) & 0xC0) == 0x80) --room;
    name.resize(room);
  }
  return name + kExtension;
}

int32_t FormNumber(const std::string& field) {
  size_t i = 0;
  while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  int64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + (field[i] - '0');
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

namespace {
std::u16string WithoutCarriageReturns(std::u16string text) {
  text.erase(std::remove(text.begin(), text.end(), u'\r'), text.end());
  return text;
}
// The digits of a form number, blanks aside; nullopt when anything else is there.
std::optional<int64_t> PlainNumber(const std::string& field) {
  const size_t first = field.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const size_t last = field.find_last_not_of(" \t");
  if (last - first >= 9) return std::nullopt;
  int64_t value = 0;
  for (size_t i = first; i <= last; ++i) {
    if (field[i] < '0' || field[i] > '9') return std::nullopt;
    value = value * 10 + (field[i] - '0');
  }
  return value;
}
}  // namespace

bool SameFormText(const std::string& field, const std::u16string& stored) {
  return WithoutCarriageReturns(html::Shown(StoredFormText(field))) ==
         WithoutCarriageReturns(html::Shown(stored));
}

bool SameFormNumber(const std::string& field, int32_t stored) {
  const std::optional<int64_t> value = PlainNumber(field);
  return value && *value == stored;
}

bool FormNumberIn(const std::string& field, int32_t low, int32_t high) {
  const std::optional<int64_t> value = PlainNumber(field);
  return value && *value >= low && *value <= high;
}

const std::vector<PageActions::Action>& PageActions::Actions() {
  static const std::vector<Action> actions = {
      {"action_quit", [](PageActions& p) { p.Quit(); }},
      {"action_import", [](PageActions& p) { p.ImportTree(); }},
      {"action_export", [](PageActions& p) { p.ExportTree(); }},
      {"action_add_tree", [](PageActions& p) { p.AddTree(); }},
      {"action_edit_tree", [](PageActions& p) { p.EditTree(); }},
      {"action_remove_tree", [](PageActions& p) { p.RemoveTree(); }},
      {"super_id", [](PageActions& p) { p.TreeSelected(); }},
      {"action_help", [](PageActions& p) { p.Help(kHelpTreeManager); }},
      {"action_start", [](PageActions& p) { p.StartTeaching(); }},
      {"action_help_editing", [](PageActions& p) { p.Help(kHelpEditing); }},
      {"save_tree", [](PageActions& p) { p.SaveTree(); }},
      {"sort_units", [](PageActions& p) { p.SortUnits(); }},
      {"action_reset_unit", [](PageActions& p) { p.ResetUnits(); }},
      {"action_remove_unit", [](PageActions& p) { p.RemoveUnit(); }},
      {"action_edit_unit", [](PageActions& p) { p.EditUnit(); }},
      {"action_add_unit", [](PageActions& p) { p.AddUnit(); }},
      {"action_back", [](PageActions& p) { p.Back(); }},
      {"internal_id", [](PageActions& p) { p.UnitSelected(); }},
      {"save_unit", [](PageActions& p) { p.SaveUnit(); }},
      {"action_help_editing_unit", [](PageActions& p) { p.Help(kHelpUnitManager); }},
      {"action_back_unit", [](PageActions& p) { p.BackToTree(); }},
      {"action_help_question", [](PageActions& p) { p.Help(kHelpQuestion); }},
      {"action_yes_question", [](PageActions& p) { p.AnswerYes(); }},
      {"action_no_question", [](PageActions& p) { p.AnswerNo(); }},
      {"stop_teaching", [](PageActions& p) { p.StopTeaching(); }},
      {"action_backups", [](PageActions& p) { p.ShowBackups(); }},
      {"restore_backup", [](PageActions& p) { p.RestoreBackup(); }},
      {"action_sync", [](PageActions& p) { p.ShowSync(); }},
      {"set_sync_folder", [](PageActions& p) { p.SetSyncFolder(); }},
      {"action_choose_sync_folder", [](PageActions& p) { p.ChooseSyncFolder(); }},
      {"action_sync_off", [](PageActions& p) { p.SyncOff(); }},
      {"action_sync_now", [](PageActions& p) { p.SyncNow(); }},
      {"units_page", [](PageActions& p) { p.ShowUnitPage(); }},
      {"find_units", [](PageActions& p) { p.FindUnits(); }},
      {"action_undo_question", [](PageActions& p) { p.UndoAnswer(); }},
      {"action_later_question", [](PageActions& p) { p.AskLater(); }},
      {"action_edit_question", [](PageActions& p) { p.EditAskedUnit(); }},
  };
  return actions;
}

const std::vector<std::string>& PageActions::ActionNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const Action& action : Actions()) list.emplace_back(action.name);
    return list;
  }();
  return names;
}

PageActions::PageActions(PageServices services, PageState& state)
    : services_(std::move(services)), state_(state) {}

PageActions::~PageActions() = default;

html::PageFiles PageActions::Files() const {
  return html::PageFiles(services_.pages_folder, services_.language ? services_.language() : "English");
}

void PageActions::Opened(PageWindow& window, PageMode mode) {
  Lock lock(services_.menu_lock);
  window_ = &window;
  mode_ = mode;
  host_ = std::make_unique<HtmlHost>(&window, [&window](const std::string& a) { window.Navigate(a); });
  host_->AddStartPage(Files().StartPage());
  for (const Action& action : Actions())
    host_->RegisterAction(action.name, [this, run = action.run] { run(*this); });
  // The question window stays above every other window; the Knowledge Manager does not.
  if (mode == PageMode::Question) window.SetTopmost(true);
  if (mode == PageMode::KnowledgeManager) {
    BuildTreeManager();
  } else if (mode == PageMode::Question) {
    BuildQuestion();
  }
}

bool PageActions::BeforeNavigate(const std::string& address,
                                 const std::optional<std::string>& post_data) {
  Lock lock(services_.restart_lock);
  std::u16string wide = ToWide(address);
  const size_t separator = wide.find_last_of(u"\\/");
  const std::u16string name = separator == std::u16string::npos ? wide : wide.substr(separator + 1);
  if (!state_.sources.Pass(name)) return true;
  // Ids travel in the address's last part; a folder whose name happens to hold a keyword must
  // not be read as one.
  std::u16string last = name;
  VectorXP<int32_t> ids = ParseIdList(last, u"super_id", u"&");
  if (ids.Count() > 0) {
    if (ids.At(0) == state_.selected_tree_id) return true;
    state_.selected_tree_id = ids.At(0);
    wide = last;
  } else {
    ids = ParseIdList(last, u"internal_id", u"&");
    if (ids.Count() > 0) {
      if (ids.At(0) == state_.selected_unit_id) return true;
      state_.selected_unit_id = ids.At(0);
      wide = last;
    }
  }
  bool cancel = false;
  try {
    if (host_) host_->Dispatch(wide, post_data, cancel);
  } catch (const std::exception& e) {
    // A store that refused a change (a full disk, a read-only or damaged store) has undone it
    // and logged why: the user hears what to do, and the page they were on stays, with what
    // they typed.
    if (!IsStoreRefusal(e)) throw;
    services_.boxes.Show("Quibrel", RefusalText(e, services_.texts),
                         BoxButtons::Ok, BoxIcon::Error);
    return true;
  }
  return cancel;
}

bool PageActions::AnotherWindowFollows(bool announced) const {
  return (mode_ == PageMode::Question || started_teaching_ || announced) &&
         services_.flags.education_running() && !services_.flags.quiet();
}

void PageActions::FinishFullBuild(std::string_view page) {
  html::PageFiles files = Files();
  state_.window_size = files.ReadWindowSize(page);
  if (window_) window_->SetSize(state_.window_size.width, state_.window_size.height);
  services_.routines.UploadInterface(files.EnglishFile(page, "matrix.neo"));
  services_.routines.CutWindowBorders(window_ ? window_->NativeWindow() : nullptr);
  state_.sources.Clear();
  if (host_) host_->NavigateStart();
}

void PageActions::NavigateFrame(const std::string& file, const std::string& frame) {
  if (window_) window_->NavigateFrame(Files().Output(file), frame);
}

BoxAnswer PageActions::Ask(const char* caption_key, const std::string& text) {
  return services_.boxes.Show(services_.texts.Narrow(caption_key), text, BoxButtons::YesNo,
                              BoxIcon::Question);
}

BoxAnswer PageActions::AskAbout(const char* caption_key, const std::u16string& stored_name,
                               const std::string& text) {
  return services_.boxes.Show(
      services_.texts.Narrow(caption_key) + " \"" + ToNarrow(html::Shown(stored_name)) + "\"", text,
      BoxButtons::YesNo, BoxIcon::Question);
}

void PageActions::Inform(const char* caption_key, const char* text_key) {
  services_.boxes.Show(services_.texts.Narrow(caption_key), services_.texts.Narrow(text_key),
                       BoxButtons::Ok, BoxIcon::Information);
}

bool PageActions::SaveOnLeaving(const std::string& then, bool changed,
                                const std::function<bool()>& numbers_readable, const char* refusal_key) {
  if (!changed) {
    LeaveTo(then);
    return false;
  }
  switch (services_.boxes.Show(services_.texts.Narrow("leave_unsaved_caption"),
                               services_.texts.Narrow("leave_unsaved_message"), BoxButtons::SaveDiscardStay,
                               BoxIcon::Question)) {
    case BoxAnswer::No:
      LeaveTo(then);
      return false;
    case BoxAnswer::Yes:
      // The page's own checks were skipped on the way out; an unreadable number would be saved as 0.
      if (numbers_readable()) return true;
      services_.boxes.Show(services_.texts.Narrow("leave_unsaved_caption"),
                           ToNarrow(services_.texts.Wide(refusal_key)), BoxButtons::Ok, BoxIcon::Warning);
      return false;
    default: return false;
  }
}

bool PageActions::IsLeaveTarget(const std::string& then) {
  return then == "action_back" || then == "action_edit_unit" || then == "action_back_unit" ||
         then == kThenQuit;
}

void PageActions::LeaveTo(const std::string& then) {
  if (editing_asked_) return BackToQuestion();
  for (const Action& action : Actions())
    if (then == action.name) return action.run(*this);
}

void PageActions::InformNoUnits() {
  // The box's text is the "caption" key's and its title the "message" key's, as it always was.
  Inform("no_knowledge_unit_message", "no_knowledge_unit_caption");
}

void PageActions::Help(int topic) {
  services_.launcher.Spawn(services_.program_folder + kHelpViewer,
                           {HelpFile(services_.language ? services_.language() : "English"), "NULL",
                            std::to_string(topic), kHelpHeight, kHelpWidth});
}

void PageActions::CloseWindow() {
  if (window_) window_->Close();
}

void PageActions::Quit() {
  Lock lock(services_.menu_lock);
  if (editing_asked_) return BackToQuestion();
  CloseWindow();
}

html::TreeRow PageActions::TreeRowAt(uint32_t index) const {
  const KnowledgeTree& tree = services_.database.tree_list()[index];
  html::TreeRow row{tree.id, tree.name, tree.description, tree.remaining_percent, tree.unit_ids.Count(), {}};
  // A unit that could not be read is counted, never silently left out.
  if (const uint32_t unreadable = services_.database.unreadable_units(tree.id); unreadable > 0)
    row.count_note = services_.texts.Wide("UnreadableUnitsCount") + ToWide(std::to_string(unreadable));
  return row;
}

std::vector<html::TreeRow> PageActions::TreeRows() const {
  std::vector<html::TreeRow> rows;
  const TreeList& trees = services_.database.tree_list();
  rows.reserve(trees.Count());
  for (uint32_t i = 0; i < trees.Count(); ++i) rows.push_back(TreeRowAt(i));
  return rows;
}

std::vector<html::UnitRow> PageActions::UnitRows() const {
  std::vector<html::UnitRow> rows;
  const UnitList& units = services_.database.unit_list();
  rows.reserve(units.Count());
  for (uint32_t i = 0; i < units.Count(); ++i) {
    const KnowledgeUnit& unit = units[i];
    rows.push_back(html::UnitRow{unit.id, unit.name, unit.description, unit.remaining});
  }
  return rows;
}

}  // namespace quibrel::app
