// The tree manager page: the tree list, the preview of the selected tree, and the tree-level
// actions (select, remove, import, export, start teaching, back).

#include "app/PageActions.h"
#include "app/Texts.h"
#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/XFunc.h"
#include "decks/DeckImport.h"
#include "decks/DeckPreview.h"
#include "decks/DeckStore.h"
#include "decks/TableExport.h"
#include "html/TreeManagerPage.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::app {

namespace {
// Caption of the box that reports a tree file the user picked but that could not be used.
constexpr char kFileErrorCaption[] = "Quibrel";
constexpr char kPreviewCaption[] = "Import";
// Rows of each tree the preview shows.
constexpr size_t kPreviewRows = 5;
}  // namespace

void PageActions::BuildTreeManager() {
  state_.selected_tree_id = html::TreeManagerPage::Build(
      host_->engine(), Files(), TreeRows(), services_.texts.Wide("CurrentUnitsCount"));
  FinishFullBuild(html::PageFiles::kTreeManager);
}

void PageActions::BuildTreePreview() {
  TreeList& trees = services_.database.tree_list();
  html::TreeRow row = TreeRowAt(trees.IndexOf(state_.selected_tree_id));
  html::TreeManagerPage::BuildPreview(host_->engine(), Files(), &row,
                                      services_.texts.Wide("CurrentUnitsCount"));
}

void PageActions::TreeSelected() {
  state_.sources.ClearSourceInt();
  Lock lock(services_.menu_lock);
  BuildTreePreview();
  NavigateFrame("runint.htm", "PREVIEW");
}

void PageActions::RemoveTree() {
  Lock lock(services_.menu_lock);
  if (services_.database.tree_list().Empty()) {
    Inform("not_idied_tree", "not_idied_message_tree");
    return;
  }
  if (Ask("sure_to_remove_tree_caption", services_.texts.Narrow("sure_to_remove_tree")) !=
      BoxAnswer::Yes) {
    return;
  }
  services_.database.DeleteTree(state_.selected_tree_id);
  BuildTreeManager();
}

void PageActions::ImportTree() {
  Lock lock(services_.menu_lock);
  std::optional<std::string> path = services_.dialogs.OpenTreeFile();
  if (!path) return;
  const decks::DeckFormat format = decks::FormatOfPath(*path);
  try {
    if (format == decks::DeckFormat::kKnowledgeTree || format == decks::DeckFormat::kUnknown) {
      services_.database.ImportTree(*path);
    } else if (!ImportDeck(*path)) {
      return;
    }
  } catch (const ErrorMessage& e) {
    // A file the user picked that cannot be read or is damaged: the store has logged why and
    // added nothing; tell the user instead of ending the program.
    services_.boxes.Show(kFileErrorCaption, e.text() + "\n" + *path, BoxButtons::Ok,
                         BoxIcon::Error);
    return;
  }
  BuildTreeManager();
}

bool PageActions::ImportDeck(const std::string& path) {
  std::optional<decks::DeckImport> deck;
  try {
    deck = decks::ReadDeckOrThrow(path, [this](double share) {
      return services_.dialogs.FileProgress(share);
    });
  } catch (...) {
    services_.dialogs.FileProgressDone();
    throw;
  }
  services_.dialogs.FileProgressDone();
  if (!deck) return false;  // cancelled: nothing was written
  // Nothing is written before the user has seen what the file will become.
  const std::string preview =
      decks::DescribeImport(*deck, kPreviewRows) + "\nImport into the knowledge store?";
  if (services_.boxes.Show(kPreviewCaption, preview, BoxButtons::OkCancel, BoxIcon::Question) !=
      BoxAnswer::Ok) {
    return false;
  }
  decks::WriteDeck(services_.database, *deck);
  return true;
}

void PageActions::ExportTree() {
  Lock lock(services_.menu_lock);
  TreeList& trees = services_.database.tree_list();
  if (trees.Empty()) {
    Inform("not_idied_tree", "not_idied_message_tree");
    return;
  }
  const uint32_t position = trees.IndexOf(state_.selected_tree_id);
  std::optional<std::string> path = services_.dialogs.SaveTreeFile(ToNarrow(trees[position].name));
  if (!path) return;
  try {
    if (decks::TableSeparatorOfPath(*path) != 0) decks::ExportTreeTable(services_.database, position, *path);
    else services_.database.ExportTree(position, *path);
  } catch (const ErrorMessage& e) {
    services_.boxes.Show(kFileErrorCaption, e.text() + "\n" + *path, BoxButtons::Ok,
                         BoxIcon::Error);
  }
}

void PageActions::StartTeaching() {
  TreeList& trees = services_.database.tree_list();
  if (trees.Empty()) {
    Inform("not_idied_tree", "not_idied_message_tree");
    return;
  }
  const KnowledgeTree& tree = trees.ById(state_.selected_tree_id);
  if (tree.unit_ids.Count() == 0) {
    Inform("empty_tree_caption", "empty_tree_message");
    return;
  }
  const std::string caption =
      services_.texts.Narrow("should_execute_caption") + " \"" + ToNarrow(tree.name) + "\"";
  if (services_.boxes.Show(caption, services_.texts.Narrow("should_execute_message"),
                           BoxButtons::YesNo, BoxIcon::Question) != BoxAnswer::Yes) {
    return;
  }
  Lock lock(services_.menu_lock);
  services_.database.SelectTree(state_.selected_tree_id);
  services_.database.StartTeaching();
  services_.flags.set_education_running(true);
  CloseWindow();
}

void PageActions::Back() {
  Lock lock(services_.menu_lock);
  BuildTreeManager();
}

}  // namespace quibrel::app
