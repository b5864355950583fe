// The tree manager page: the tree list, the preview of the selected tree, and the tree-level
// actions (select, remove, import, export, start teaching, back).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "app/ImportTexts.h"
#include "app/PageActions.h"
#include "app/StoreMessages.h"
#include "app/StudyProgress.h"
#include "app/Texts.h"
#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/TextConversion.h"
#include "decks/DeckImport.h"
#include "decks/DeckPreview.h"
#include "decks/DeckStore.h"
#include "decks/TableExport.h"
#include "html/PageText.h"
#include "html/TreeManagerPage.h"
#include "store/DBTeacher.h"
#include "store/KnowledgeTreeFile.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::app {

namespace {
// Caption of the box that reports a tree file the user picked but that could not be used.
constexpr char kFileErrorCaption[] = "Quibrel";
std::u16string TreeNameInFile(const std::string& path);
// Rows of each tree the preview shows.
constexpr size_t kPreviewRows = 5;
}  // namespace

void PageActions::BuildTreeManager() {
  // A tree another program imported meanwhile shows up here.
  services_.database.Refresh();
  // The tree the user worked on stays selected, so the next action acts on it.
  // With no tree yet, the preview says where the sample trees are (the import opens there).
  const std::u16string empty = services_.texts.Wide("EmptyManagerHint") + u"\r\n" +
                               ToWide(services_.program_folder + "samples");
  // While a tree is taught the manager says which, and Stop is on the page.
  const KnowledgeTree* taught =
      services_.flags.education_running() ? services_.database.TaughtTree() : nullptr;
  const std::u16string taught_name = taught ? taught->name : std::u16string();
  state_.selected_tree_id =
      html::TreeManagerPage::Build(host_->engine(), Files(), TreeRows(),
                                   services_.texts.Wide("CurrentUnitsCount"), state_.selected_tree_id,
                                   empty, taught ? &taught_name : nullptr);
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
  const KnowledgeTree& tree = services_.database.tree_list().ById(state_.selected_tree_id);
  if (AskAbout("sure_to_remove_tree_caption", tree.name,
               services_.texts.Narrow("sure_to_remove_tree")) != BoxAnswer::Yes) {
    return;
  }
  const bool taught = services_.flags.education_running() &&
                     services_.database.taught_tree_id() == state_.selected_tree_id;
  services_.database.DeleteTree(state_.selected_tree_id);
  // Studying a tree that is no more ends with it.
  if (taught) {
    services_.database.StopTeaching();
    services_.flags.set_education_running(false);
  }
  BuildTreeManager();
}

// The name of the tree a file holds, read from the file's first bytes; empty when unreadable
// (the import itself then says why).
namespace {
std::u16string TreeNameInFile(const std::string& path) {
  constexpr size_t kNameBytes = 64 * 1024;
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    bytes.resize(kNameBytes);
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  ::close(fd);
  std::u16string name;
  if (!KnowledgeTreeFile::PeekName(bytes, &name)) return {};
  return name;
}
}  // namespace

void PageActions::ImportTree() {
  Lock lock(services_.menu_lock);
  if (state_.import_folder.empty()) state_.import_folder = services_.program_folder + "samples";
  std::optional<std::string> path = services_.dialogs.OpenTreeFile(state_.import_folder);
  if (!path) return;
  const size_t slash = path->rfind('/');
  if (slash != std::string::npos) state_.import_folder = path->substr(0, slash);

  const decks::DeckFormat format = decks::FormatOfPath(*path);
  // Another program's deck goes through its own reader and a preview that names its trees.
  const bool tree_file =
      format == decks::DeckFormat::kKnowledgeTree || format == decks::DeckFormat::kUnknown;
  // Two trees of one name cannot be told apart in the list: the user decides first.
  const std::u16string name = tree_file ? html::Shown(TreeNameInFile(*path)) : std::u16string();
  if (!name.empty()) {
    const TreeList& trees = services_.database.tree_list();
    for (uint32_t i = 0; i < trees.Count(); ++i) {
      if (html::Shown(trees[i].name) != name) continue;
      if (AskAbout("tree_exists_caption", trees[i].name,
                   services_.texts.Narrow("tree_exists_message")) != BoxAnswer::Yes) {
        return;
      }
      break;
    }
  }
  std::vector<int32_t> ids;
  try {
    if (tree_file) {
      ids.push_back(services_.database.ImportTree(*path));
    } else {
      ids = ImportDeck(*path);
      if (ids.empty()) return;
    }
  } catch (const std::exception& e) {
    // A file the user picked that cannot be read or is damaged, or a store that refused: the
    // store has logged why and added nothing; tell the user instead of ending the program.
    if (!IsStoreRefusal(e) && !dynamic_cast<const ErrorMessage*>(&e)) throw;
    services_.boxes.Show(kFileErrorCaption, RefusalText(e, services_.texts) + "\n\n" + *path, BoxButtons::Ok,
                         BoxIcon::Error);
    return;
  }
  state_.selected_tree_id = ids.front();
  BuildTreeManager();
  uint32_t units = 0;
  for (int32_t id : ids) units += services_.database.tree_list().ById(id).unit_ids.Count();
  const KnowledgeTree& tree = services_.database.tree_list().ById(ids.front());
  services_.boxes.Show(services_.texts.Narrow("imported_caption") + " \"" + ToNarrow(html::Shown(tree.name)) + "\"",
                       services_.texts.Narrow("imported_message") + " " + std::to_string(units),
                       BoxButtons::Ok, BoxIcon::Information);
}

namespace {

// The settings the preview offers for what the reader decided on its own, and where each sits
// among the box's options: a table's header row and markup, the languages of a vocabulary file
// with more than two.
struct OfferedOptions {
  std::vector<BoxOption> options;
  std::optional<size_t> header, html, question_language, answer_language;
};

OfferedOptions OfferedFor(const decks::DeckImport& deck, const Texts& texts) {
  OfferedOptions offered;
  auto offer = [&](std::optional<size_t>& slot, const char* key, std::vector<std::string> choices, size_t value) {
    slot = offered.options.size();
    offered.options.push_back(BoxOption{texts.Narrow(key), std::move(choices), value});
  };
  if (!deck.table.encoding.empty()) {
    offer(offered.header, kImportHeaderOptionKey, {}, deck.table.header_left_out ? 1 : 0);
    offer(offered.html, kImportHtmlOptionKey, {}, deck.table.html ? 1 : 0);
  }
  if (deck.languages.size() > 2) {
    // Numbered as the preview text numbers them, since a file may leave a language unnamed.
    std::vector<std::string> languages;
    for (size_t i = 0; i < deck.languages.size(); ++i)
      languages.push_back(std::to_string(i + 1) + " " + deck.languages[i]);
    offer(offered.question_language, kImportAskingOptionKey, languages, deck.question_language);
    offer(offered.answer_language, kImportAnsweringOptionKey, languages, deck.answer_language);
  }
  return offered;
}

// How to read the file again once the user has set the options; what no option covers is
// found out as before.
decks::ImportOptions ReadingFor(const OfferedOptions& offered, const std::vector<BoxOption>& values) {
  decks::ImportOptions reading;
  auto yes_no = [&](size_t slot) { return values[slot].value ? decks::Choice::kYes : decks::Choice::kNo; };
  if (offered.header) reading.header = yes_no(*offered.header);
  if (offered.html) reading.html = yes_no(*offered.html);
  if (offered.question_language) reading.question_language = values[*offered.question_language].value;
  if (offered.answer_language) reading.answer_language = values[*offered.answer_language].value;
  return reading;
}

}  // namespace

std::vector<int32_t> PageActions::ImportDeck(const std::string& path) {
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
  if (!deck) return {};  // cancelled: nothing was written
  // Nothing is written before the user has seen what the file will become.
  const Texts& texts = services_.texts;
  const decks::PreviewTexts words = ImportPreviewTexts(texts);
  auto preview = [&]() {
    return decks::DescribeImport(*deck, kPreviewRows, words) + "\n" + texts.Narrow(kImportPreviewQuestionKey);
  };
  OfferedOptions offered = OfferedFor(*deck, texts);
  // A changed setting reads the file again at once, so the preview always shows what OK writes.
  const BoxRefresh reread = [&](const std::vector<BoxOption>& values) -> std::string {
    try {
      deck = decks::ReadDeckOrThrow(path, {}, ReadingFor(offered, values));
      return preview();
    } catch (const std::exception& e) {
      // The file changed or went away since the first read: nothing to write any more.
      deck.reset();
      return RefusalText(e, texts);
    }
  };
  const std::string caption = texts.Narrow(kImportPreviewCaptionKey);
  const BoxAnswer answer =
      offered.options.empty()
          ? services_.boxes.Show(caption, preview(), BoxButtons::OkCancel, BoxIcon::Question)
          : services_.boxes.ShowWithOptions(caption, preview(), BoxButtons::OkCancel, BoxIcon::Question,
                                            offered.options, reread);
  if (answer != BoxAnswer::Ok || !deck) return {};
  return decks::WriteDeck(services_.database, *deck);
}

void PageActions::ExportTree() {
  Lock lock(services_.menu_lock);
  TreeList& trees = services_.database.tree_list();
  if (trees.Empty()) {
    Inform("not_idied_tree", "not_idied_message_tree");
    return;
  }
  const uint32_t position = trees.IndexOf(state_.selected_tree_id);
  const std::u16string name = trees[position].name;
  std::optional<std::string> path =
      services_.dialogs.SaveTreeFile(ToNarrow(html::Shown(name)), state_.export_folder);
  if (!path) return;
  const size_t slash = path->rfind('/');
  if (slash != std::string::npos) state_.export_folder = slash == 0 ? "/" : path->substr(0, slash);
  try {
    if (decks::IsDeckExportPath(*path)) decks::ExportTreeDeck(services_.database, position, *path);
    else services_.database.ExportTree(position, *path);
  } catch (const std::exception& e) {
    if (!IsStoreRefusal(e) && !dynamic_cast<const ErrorMessage*>(&e)) throw;
    services_.boxes.Show(kFileErrorCaption, RefusalText(e, services_.texts) + "\n\n" + *path, BoxButtons::Ok,
                         BoxIcon::Error);
    return;
  }
  // The user chose a folder in a dialog that is gone now: say where the file is.
  services_.boxes.Show(services_.texts.Narrow("exported_caption") + " \"" + ToNarrow(html::Shown(name)) + "\"",
                       services_.texts.Narrow("exported_message") + "\n" + *path, BoxButtons::Ok,
                       BoxIcon::Information);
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
  if (AskAbout("should_execute_caption", tree.name,
               services_.texts.Narrow("should_execute_message")) != BoxAnswer::Yes) {
    return;
  }
  Lock lock(services_.menu_lock);
  services_.database.SelectTree(state_.selected_tree_id);
  services_.database.StartTeaching();
  services_.flags.set_education_running(true);
  if (services_.session) services_.session->Start();
  started_teaching_ = true;
  CloseWindow();
}

void PageActions::Back() {
  Lock lock(services_.menu_lock);
  BuildTreeManager();
}

}  // namespace quibrel::app
