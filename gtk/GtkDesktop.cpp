#include "gtk/GtkDesktop.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <initializer_list>

#include "app/Branding.h"
#include "app/PageActions.h"
#include "app/ImportTexts.h"
#include "app/Texts.h"
#include "base/ContactPoints.h"
#include "base/ErrorLog.h"
#include "gtk/GlibHandles.h"
#include "gtk/GtkMessageBoxes.h"
#include "gtk/ModalLoop.h"

namespace quibrel::gtk {
namespace {

// A filter for files ending in any of `extensions`, in either case.
GtkFileFilter* Filter(const char* name, std::initializer_list<const char*> extensions) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (const char* extension : extensions) {
    std::string lower = std::string("*.") + extension, upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    gtk_file_filter_add_pattern(filter, lower.c_str());
    gtk_file_filter_add_pattern(filter, upper.c_str());
  }
  return filter;
}

// Filter names and dialog words in the trainer's language, as the boxes' buttons are: GTK's own
// words follow the process locale, which need not be the language the user chose.
GtkFileFilter* TreeFilter(const app::Texts& texts) {
  return Filter(BoxLabel(texts, "filter_trees", "Quibrel knowledge trees (*.knw)").c_str(), {"knw"});
}

std::optional<std::string> RunChooser(GtkFileChooserNative* chooser) {
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      chosen = name;
      g_free(name);
    }
  }
  return chosen;
}

}  // namespace

std::optional<std::string> GtkFileDialogs::OpenTreeFile(const std::string& start_folder) {
  const ObjectPtr<GtkFileChooserNative> owned(gtk_file_chooser_native_new(
      BoxLabel(texts_, "dialog_import_title", "Import").c_str(), owner_ ? owner_() : nullptr,
      GTK_FILE_CHOOSER_ACTION_OPEN, BoxLabel(texts_, "dialog_open", "Open").c_str(),
      BoxLabel(texts_, "box_cancel", "Cancel").c_str()));
  GtkFileChooserNative* chooser = owned.get();
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  if (!start_folder.empty()) gtk_file_chooser_set_current_folder(files, start_folder.c_str());
  gtk_file_chooser_add_filter(files, Filter(BoxLabel(texts_, "filter_trees_decks", "Knowledge trees and decks").c_str(),
                                            {"knw", "csv", "tsv", "txt", "kvtml", "apkg", "colpkg"}));
  gtk_file_chooser_add_filter(files, TreeFilter(texts_));
  gtk_file_chooser_add_filter(files, Filter(BoxLabel(texts_, "filter_tables", "Tables (*.csv, *.tsv, *.txt)").c_str(),
                                            {"csv", "tsv", "txt"}));
  gtk_file_chooser_add_filter(files, Filter(BoxLabel(texts_, "filter_vocabulary", "Vocabulary files (*.kvtml)").c_str(),
                                            {"kvtml"}));
  gtk_file_chooser_add_filter(files, Filter(BoxLabel(texts_, "filter_packages", "Deck packages (*.apkg, *.colpkg)").c_str(),
                                            {"apkg", "colpkg"}));
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  return RunChooser(chooser);
}

std::optional<std::string> GtkFileDialogs::ChooseFolder(const std::string& start_folder) {
  const ObjectPtr<GtkFileChooserNative> owned(gtk_file_chooser_native_new(
      BoxLabel(texts_, "dialog_sync_folder_title", "Choose the sync folder").c_str(), owner_ ? owner_() : nullptr,
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, BoxLabel(texts_, "dialog_choose", "Choose").c_str(),
      BoxLabel(texts_, "box_cancel", "Cancel").c_str()));
  GtkFileChooserNative* chooser = owned.get();
  if (!start_folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder.c_str());
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  return RunChooser(chooser);
}

std::optional<std::string> GtkFileDialogs::SaveTreeFile(const std::string& suggested_name,
                                                        const std::string& start_folder) {
  const ObjectPtr<GtkFileChooserNative> owned(
      gtk_file_chooser_native_new(suggested_name.empty() ? nullptr : suggested_name.c_str(),
                                  owner_ ? owner_() : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                  BoxLabel(texts_, "dialog_save", "Save").c_str(), BoxLabel(texts_, "box_cancel", "Cancel").c_str()));
  GtkFileChooserNative* chooser = owned.get();
  GtkFileFilter* csv = Filter(BoxLabel(texts_, "filter_csv", "Comma-separated table (*.csv)").c_str(), {"csv"});
  GtkFileFilter* tsv = Filter(BoxLabel(texts_, "filter_tsv", "Tab-separated table (*.tsv)").c_str(), {"tsv"});
  GtkFileFilter* kvtml = Filter(BoxLabel(texts_, "filter_vocabulary", "Vocabulary files (*.kvtml)").c_str(), {"kvtml"});
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), TreeFilter(texts_));
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), csv);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), tsv);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), kvtml);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Never the program's own folder: the last folder used, else the documents folder the user's
  // desktop names (XDG user dirs), else home.
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const std::string folder =
      !start_folder.empty() ? start_folder : documents ? std::string(documents) : std::string(g_get_home_dir());
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
  if (!suggested_name.empty()) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser),
                                      app::TreeFileName(suggested_name).c_str());
  }
  // The chosen filter gives a name without extension its type.
  std::optional<std::string> chosen = RunChooser(chooser);
  GtkFileFilter* picked = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
  const char* extension = picked == csv ? ".csv" : picked == tsv ? ".tsv" : picked == kvtml ? ".kvtml" : ".knw";
  if (chosen) chosen = WithDefaultExtension(*chosen, extension);
  return chosen;
}

std::string GtkFileDialogs::WithDefaultExtension(const std::string& path, const char* extension) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.find('.') != std::string::npos) return path;
  return path + extension;
}

bool GtkFileDialogs::FileProgress(double share) {
  using Clock = std::chrono::steady_clock;
  if (!progress_) {
    progress_ = std::make_unique<Progress>();
    progress_->start = Clock::now();
  }
  Progress& p = *progress_;
  if (!p.window && Clock::now() - p.start >= std::chrono::milliseconds(500)) {
    GtkWindow* owner = owner_ ? owner_() : nullptr;
    p.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(p.window),
                         BoxLabel(texts_, app::kImportProgressTitleKey, "Importing").c_str());
    gtk_window_set_modal(GTK_WINDOW(p.window), TRUE);
    // A small fixed dialog, which tiling compositors float instead of stretching it into a tile.
    gtk_window_set_type_hint(GTK_WINDOW(p.window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_resizable(GTK_WINDOW(p.window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(p.window), TRUE);
    gtk_window_set_deletable(GTK_WINDOW(p.window), FALSE);
    if (owner) gtk_window_set_transient_for(GTK_WINDOW(p.window), owner);
    gtk_window_set_position(GTK_WINDOW(p.window),
                            owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(column), 12);
    p.bar = gtk_progress_bar_new();
    gtk_widget_set_size_request(p.bar, 320, -1);
    GtkWidget* cancel = gtk_button_new_with_label(BoxLabel(texts_, "box_cancel", "Cancel").c_str());
    g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer flag) {
                       *static_cast<bool*>(flag) = true;
                     }),
                     &p.cancelled);
    gtk_box_pack_start(GTK_BOX(column), p.bar, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(column), cancel, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(p.window), column);
    gtk_widget_show_all(p.window);
    gtk_widget_grab_focus(cancel);
  }
  if (p.window) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(p.bar), std::clamp(share, 0.0, 1.0));
    // The task runs on this thread: let the bar draw and the button answer.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  return !p.cancelled;
}

void GtkFileDialogs::FileProgressDone() {
  if (progress_ && progress_->window) gtk_widget_destroy(progress_->window);
  progress_.reset();
}

void GtkAboutBox::RunModal() {
  if (dialog_) {
    gtk_window_present(GTK_WINDOW(dialog_));
    return;
  }
  GtkWidget* dialog = gtk_dialog_new();
  dialog_ = dialog;
  gtk_window_set_title(GTK_WINDOW(dialog), "Quibrel");
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);
  if (const ObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new_from_file_at_size(picture_path_.c_str(), 64, 64, nullptr));
      picture)
    gtk_box_pack_start(GTK_BOX(content), gtk_image_new_from_pixbuf(picture.get()), FALSE, FALSE, 0);
  GtkWidget* notice = gtk_label_new(BoxLabel(texts_, "about_notice", app::kLegalNotice).c_str());
  gtk_label_set_justify(GTK_LABEL(notice), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(notice), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(notice), 40);
  gtk_box_pack_start(GTK_BOX(content), notice, FALSE, FALSE, 0);

  struct Link {
    GtkAboutBox* box;
    std::string uri;
  };
  auto add_link = [&](const char* label, std::string uri) {
    GtkWidget* button = gtk_button_new_with_label(label);
    auto* link = new Link{this, std::move(uri)};
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
          auto* l = static_cast<Link*>(p);
          l->box->launcher_.OpenUri(l->uri);
          // Back to OK, as after any of the two address buttons.
          if (l->box->dialog_) {
            GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(l->box->dialog_), GTK_RESPONSE_OK);
            if (ok) gtk_widget_grab_focus(ok);
          }
        }),
        link, +[](gpointer p, GClosure*) { delete static_cast<Link*>(p); }, GConnectFlags(0));
    gtk_box_pack_start(GTK_BOX(content), button, FALSE, FALSE, 0);
  };
  // An address the installation has not set would lead nowhere: no button for it.
  const ContactPoints contact = ReadContactPoints(config_folder_ + "Quibrel.cini");
  if (!contact.support_mail.empty())
    add_link(contact.support_mail.c_str(), "mailto:" + contact.support_mail);
  if (!contact.web_site.empty()) add_link(contact.web_site.c_str(), contact.web_site);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), BoxLabel(texts_, "box_ok", "OK").c_str(), GTK_RESPONSE_OK);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(ok);
  RunDialog(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  dialog_ = nullptr;
}

void GtkAboutBox::Close() {
  if (dialog_) gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CLOSE);
}

void GtkMainLoopPort::Quit() { ModalLoop::QuitAll(); }

}  // namespace quibrel::gtk
