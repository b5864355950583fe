// The unit manager page: one unit's form, reached from the tree editing page.

#include "app/PageActions.h"
#include "app/Texts.h"
#include "html/UnitManagerPage.h"
#include "html/UnitWindow.h"
#include "store/DBTeacher.h"

namespace quibrel::app {

// A new unit's form has an empty name and description and starts its count at the selected tree's
// default_count. An existing unit's form is loaded from the unit list by selected_unit_id.
void PageActions::BuildUnitManager(bool new_unit) {
  DBTeacher& database = services_.database;
  html::UnitForm form;
  if (new_unit) {
    form.remaining =
        static_cast<uint32_t>(database.tree_list().ById(state_.selected_tree_id).default_count);
  } else {
    const KnowledgeUnit& unit = database.unit_list().ById(state_.selected_unit_id);
    form = html::UnitForm{unit.name, unit.description, static_cast<uint32_t>(unit.remaining)};
  }
  html::UnitManagerPage::Build(host_->engine(), Files(), services_.texts.Wide("MessageVoidValue"),
                               form);
  FinishFullBuild(html::PageFiles::kUnitManager);
}

// With no units, the user is told so and no form is built. Clearing new_unit makes later change
// checks and saves compare against the stored unit.
void PageActions::EditUnit() {
  Lock lock(services_.menu_lock);
  if (services_.database.unit_list().Empty()) {
    InformNoUnits();
    return;
  }
  state_.new_unit = false;
  BuildUnitManager(false);
}

void PageActions::AddUnit() {
  Lock lock(services_.menu_lock);
  // Stays -1 until SaveUnit takes the id that AddUnit returns.
  state_.selected_unit_id = -1;
  state_.new_unit = true;
  BuildUnitManager(true);
}

// A new unit counts as changed once its name or description is non-empty, or its count field no
// longer equals the tree's default_count. An existing unit is compared field by field with its
// stored values.
bool PageActions::UnitFormChanged() {
  DBTeacher& database = services_.database;
  if (state_.new_unit) {
    return !StoredFormText(host_->GetField("name")).empty() ||
           !StoredFormText(host_->GetField("description")).empty() ||
           !SameFormNumber(host_->GetField("default"),
                           database.tree_list().ById(state_.selected_tree_id).default_count);
  }
  const KnowledgeUnit& unit = database.unit_list().ById(state_.selected_unit_id);
  return !SameFormText(host_->GetField("name"), unit.name) ||
         !SameFormText(host_->GetField("description"), unit.description) ||
         !SameFormNumber(host_->GetField("default"), unit.remaining);
}

void PageActions::SaveUnit() {
  const std::string then = host_->GetField(kThenField);
  const bool leaving = IsLeaveTarget(then);
  {
    Lock lock(services_.menu_lock);
    // When the page is being left, SaveOnLeaving gets whether the form changed and a check that
    // the count lies between 0 and 999. If it returns false, nothing is saved and the page does
    // not move.
    if (leaving && !SaveOnLeaving(then, UnitFormChanged(),
                                   [&] { return FormNumberIn(host_->GetField("default"), 0, 999); },
                                   "MessageVoidValue"))
      return;
    DBTeacher& database = services_.database;
    // Editing a copy keeps fields the form does not show, such as tree_id. A new unit starts from
    // a default KnowledgeUnit.
    KnowledgeUnit unit =
        state_.new_unit ? KnowledgeUnit() : database.unit_list().ById(state_.selected_unit_id);
    std::u16string name = StoredFormText(host_->GetField("name"));
    // An empty name stops the save before the store or the unit is touched.
    if (name.empty()) {
      Inform("empty_named_unit_caption", "empty_named_unit");
      return;
    }
    unit.name = std::move(name);
    unit.description = StoredFormText(host_->GetField("description"));
    unit.remaining = FormNumber(host_->GetField("default"));
    // Clearing new_unit after AddUnit makes a second save update this unit instead of adding
    // another.
    if (state_.new_unit) {
      unit.tree_id = state_.selected_tree_id;
      state_.selected_unit_id = database.AddUnit(unit);
      state_.new_unit = false;
    } else {
      database.unit_list().Update(unit);
    }
    // The list comes back as the user left it, the saved unit picked and in view; a search it
    // no longer matches would hide it, so that search goes.
    if (!html::NameMatches(unit.name, state_.unit_find)) state_.unit_find.clear();
  }
  // Quit and BackToTree run only after the lock's scope has closed.
  if (then == kThenQuit) return Quit();
  BackToTree();
}

}  // namespace quibrel::app
