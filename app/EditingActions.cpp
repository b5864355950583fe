// The tree editing page: the tree form and, for a stored tree, its unit list with the unit
// preview and the unit-list actions (select, sort, reset, remove).

#include "app/PageActions.h"

#include <algorithm>
#include "app/Texts.h"
#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "base/TextConversion.h"
#include "html/EditingPage.h"
#include "html/UnitWindow.h"
#include "store/DBTeacher.h"

namespace quibrel::app {

namespace {
// The tree form's field naming what follows the save; the "New unit" button sets it.
constexpr char kThenAddUnit[] = "add_unit";
// The long unit list's paging link and search form: their fields, and the log line of an
// address that does not carry them as they should be.
constexpr char kPageField[] = "page";
constexpr char kFindField[] = "find";
constexpr uint32_t kLineUnitListAddress = 310;

html::EditingTexts EditingTextsOf(const Texts& texts) {
  return html::EditingTexts{texts.Wide("MessageVoidValue"), texts.Wide("MessageVoidPercentValue"),
                            texts.Wide("YES"), texts.Wide("NO")};
}
}  // namespace

void PageActions::BuildNewTreeEditing() {
  state_.new_tree = true;
  state_.selected_tree_id = -1;
  html::EditingPage::BuildNewTree(host_->engine(), Files(), EditingTextsOf(services_.texts));
  FinishFullBuild(html::PageFiles::kEditing);
}

void PageActions::BuildSelectedTreeEditing() {
  DBTeacher& database = services_.database;
  if (database.tree_list().Empty()) {
    Inform("not_idied_tree", "not_idied_message_tree");
    return;
  }
  state_.new_tree = false;
  database.SelectTree(state_.selected_tree_id);
  const KnowledgeTree& tree = database.tree_list().ById(state_.selected_tree_id);
  html::TreeForm form{tree.name, tree.description, static_cast<uint32_t>(tree.repeat_percent),
                      static_cast<uint32_t>(tree.default_count)};
  state_.selected_unit_id = html::EditingPage::BuildStoredTree(
      host_->engine(), Files(), EditingTextsOf(services_.texts), form, UnitRows(),
      state_.selected_unit_id, html::UnitListQuery{state_.unit_find, std::nullopt});
  FinishFullBuild(html::PageFiles::kEditing);
}

void PageActions::RebuildUnitPart(std::optional<size_t> page) {
  state_.selected_unit_id = html::EditingPage::BuildUnitPart(
      host_->engine(), Files(), EditingTextsOf(services_.texts), UnitRows(),
      state_.selected_unit_id, html::UnitListQuery{state_.unit_find, page});
  state_.sources.ClearSourceInt();
  state_.sources.ClearSourceInt2();
  NavigateFrame("runint.htm", "PREVIEW");
  NavigateFrame("runint2.htm", "UNITS");
}

void PageActions::AddTree() {
  Lock lock(services_.menu_lock);
  state_.unit_find.clear();
  BuildNewTreeEditing();
}

void PageActions::EditTree() {
  Lock lock(services_.menu_lock);
  state_.unit_find.clear();
  BuildSelectedTreeEditing();
}

void PageActions::BackToTree() {
  Lock lock(services_.menu_lock);
  if (editing_asked_) return BackToQuestion();
  BuildSelectedTreeEditing();
}

bool PageActions::TreeFormChanged() {
  if (state_.new_tree) {
    return !StoredFormText(host_->GetField("name")).empty() ||
           !StoredFormText(host_->GetField("description")).empty() ||
           !SameFormNumber(host_->GetField("repetitions"), KnowledgeTree().repeat_percent) ||
           !SameFormNumber(host_->GetField("default"), KnowledgeTree().default_count);
  }
  const KnowledgeTree& tree = services_.database.tree_list().ById(state_.selected_tree_id);
  return !SameFormText(host_->GetField("name"), tree.name) ||
         !SameFormText(host_->GetField("description"), tree.description) ||
         !SameFormNumber(host_->GetField("repetitions"), tree.repeat_percent) ||
         !SameFormNumber(host_->GetField("default"), tree.default_count);
}

void PageActions::SaveTree() {
  Lock lock(services_.menu_lock);
  const std::string then = host_->GetField(kThenField);
  const bool leaving = IsLeaveTarget(then);
  if (leaving && !SaveOnLeaving(then, TreeFormChanged(),
                                 [&] {
                                   return FormNumberIn(host_->GetField("repetitions"), 0, 100) &&
                                          FormNumberIn(host_->GetField("default"), 1, 999);
                                 },
                                 "MessageVoidPercentValue"))
    return;
  TreeList& trees = services_.database.tree_list();
  KnowledgeTree tree = state_.new_tree ? KnowledgeTree() : trees.ById(state_.selected_tree_id);
  std::u16string name = StoredFormText(host_->GetField("name"));
  if (name.empty()) {
    Inform("empty_named_tree_caption", "empty_named_tree");
    return;
  }
  tree.name = std::move(name);
  tree.description = StoredFormText(host_->GetField("description"));
  tree.default_count = FormNumber(host_->GetField("default"));
  tree.repeat_percent = FormNumber(host_->GetField("repetitions"));
  if (state_.new_tree) {
    state_.selected_tree_id = trees.Add(tree);
    state_.new_tree = false;
  } else {
    trees.Update(tree);
  }
  // "New unit" sends the tree's form too: its edits are saved before the unit page opens.
  if (then == kThenAddUnit) {
    AddUnit();
    return;
  }
  if (leaving) return LeaveTo(then);
  BuildTreeManager();
}

void PageActions::ShowUnitPage() {
  Lock lock(services_.menu_lock);
  const std::string field = host_->GetField(kPageField);
  const std::optional<size_t> page = html::ParsePageNumber(field);
  if (!page) {
    // Only a page of our own could have sent it; whatever it holds leaves the list as it is.
    LogErrorOrStderr(source::kMainWindow, kLineUnitListAddress,
                     "Unit list page address without a page number: \"" + field.substr(0, 40) + "\"");
    return;
  }
  RebuildUnitPart(*page - 1);
}

void PageActions::FindUnits() {
  Lock lock(services_.menu_lock);
  const auto& fields = host_->fields();
  const bool sent = std::any_of(fields.begin(), fields.end(),
                                [](const auto& field) { return field.first == kFindField; });
  if (!sent) {
    LogErrorOrStderr(source::kMainWindow, kLineUnitListAddress, "Unit list search address without its text");
    return;
  }
  // Typed text as it shows; a search for "&" finds a stored "&amp;" through the names shown.
  state_.unit_find = ToWide(host_->GetField(kFindField));
  RebuildUnitPart();
}

void PageActions::UnitSelected() {
  Lock lock(services_.menu_lock);
  const KnowledgeUnit& unit = services_.database.unit_list().ById(state_.selected_unit_id);
  html::UnitRow row{unit.id, unit.name, unit.description, unit.remaining};
  html::EditingPage::BuildUnitPreview(host_->engine(), Files(), &row);
  state_.sources.ClearSourceInt();
  NavigateFrame("runint.htm", "PREVIEW");
}

void PageActions::SortUnits() {
  Lock lock(services_.menu_lock);
  UnitList& units = services_.database.unit_list();
  if (units.Empty()) {
    InformNoUnits();
    return;
  }
  units.Sort(&DBTeacher::UnitNameLess);
  RebuildUnitPart();
}

void PageActions::ResetUnits() {
  Lock lock(services_.menu_lock);
  DBTeacher& database = services_.database;
  if (database.unit_list().Empty()) {
    InformNoUnits();
    return;
  }
  const int32_t default_count = database.tree_list().ById(state_.selected_tree_id).default_count;
  const std::string text = services_.texts.Narrow("reset_tree_message") + " (" +
                           std::to_string(static_cast<uint32_t>(default_count)) + ")";
  if (AskAbout("reset_tree_caption", database.tree_list().ById(state_.selected_tree_id).name, text) !=
      BoxAnswer::Yes) {
    return;
  }
  database.ResetUnits();
  RebuildUnitPart();
}

void PageActions::RemoveUnit() {
  Lock lock(services_.menu_lock);
  DBTeacher& database = services_.database;
  if (database.unit_list().Empty()) {
    InformNoUnits();
    return;
  }
  if (AskAbout("remove_unit_caption", database.unit_list().ById(state_.selected_unit_id).name,
               services_.texts.Narrow("remove_unit_message")) != BoxAnswer::Yes) {
    return;
  }
  // The selection moves to the neighbour, the one that took the removed unit's row, or the one
  // above when the last row went; the list stays where the user was working.
  UnitList& units = database.unit_list();
  const uint32_t position = units.IndexOf(state_.selected_unit_id);
  database.DeleteUnit(state_.selected_unit_id);
  if (units.Count() > 0) state_.selected_unit_id = units[std::min(position, units.Count() - 1)].id;
  RebuildUnitPart();
}

}  // namespace quibrel::app
