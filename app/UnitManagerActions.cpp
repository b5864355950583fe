// The unit manager page: one unit's form, reached from the tree editing page.

#include "app/PageActions.h"
#include "app/Texts.h"
#include "html/UnitManagerPage.h"
#include "store/DBTeacher.h"

namespace quibrel::app {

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
  state_.selected_unit_id = -1;
  state_.new_unit = true;
  BuildUnitManager(true);
}

void PageActions::SaveUnit() {
  {
    Lock lock(services_.menu_lock);
    DBTeacher& database = services_.database;
    KnowledgeUnit unit =
        state_.new_unit ? KnowledgeUnit() : database.unit_list().ById(state_.selected_unit_id);
    std::u16string name = StoredFormText(host_->GetField("name"));
    if (name.empty()) {
      Inform("empty_named_unit_caption", "empty_named_unit");
      return;
    }
    unit.name = std::move(name);
    unit.description = StoredFormText(host_->GetField("description"));
    unit.remaining = FormNumber(host_->GetField("default"));
    if (state_.new_unit) {
      unit.tree_id = state_.selected_tree_id;
      state_.selected_unit_id = database.AddUnit(unit);
      state_.new_unit = false;
    } else {
      database.unit_list().Update(unit);
    }
  }
  EditTree();
}

}  // namespace quibrel::app
