#include "gtk/GtkMessageBoxes.h"

#include <gtk/gtk.h>

#include "app/Texts.h"
#include "gtk/GlibHandles.h"
#include "gtk/ModalLoop.h"

namespace quibrel::gtk {
namespace {

GtkMessageType MessageType(app::BoxIcon icon) {
  switch (icon) {
    case app::BoxIcon::Information: return GTK_MESSAGE_INFO;
    case app::BoxIcon::Question: return GTK_MESSAGE_QUESTION;
    case app::BoxIcon::Warning: return GTK_MESSAGE_WARNING;
    case app::BoxIcon::Error: return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_OTHER;
}

}  // namespace

// Runs a dialog in a modal loop of our own, so the program's end (or an error in another
// handler) also ends it. Returns the response id.
int RunDialog(GtkDialog* dialog) {
  struct State {
    ModalLoop loop;
    int response = GTK_RESPONSE_NONE;
  } state;
  const SignalHandler answer(dialog, g_signal_connect(dialog, "response",
                                                     G_CALLBACK(+[](GtkDialog*, int response, gpointer p) {
                                                       auto* s = static_cast<State*>(p);
                                                       s->response = response;
                                                       s->loop.Quit();
                                                     }),
                                                     &state));
  // Escape and the window's close button arrive as a delete event. The dialog answers it with
  // GTK_RESPONSE_DELETE_EVENT; left unhandled, the window would then destroy itself under the
  // caller, which destroys it after the run.
  const SignalHandler keep(dialog, g_signal_connect(dialog, "delete-event",
                                                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                                                   nullptr));
  gtk_window_present(GTK_WINDOW(dialog));
  state.loop.Run();
  return state.response;
}

void GtkMessageBoxes::Dismiss(const std::string& caption) {
  for (const auto& [shown, box] : open_)
    if (shown == caption) gtk_dialog_response(box, GTK_RESPONSE_DELETE_EVENT);
}

// A label in the trainer's language; GTK's own follow the process locale instead. The English
// word until a language is loaded (a start-up error's box).
std::string BoxLabel(const char* key, const char* english) {
  const std::string& text = app::CurrentTexts().Narrow(key);
  return text.empty() ? english : text;
}

app::BoxAnswer GtkMessageBoxes::Show(const std::string& caption, const std::string& text,
                                     app::BoxButtons buttons, app::BoxIcon icon) {
  GtkWindow* owner = owner_ ? owner_() : nullptr;
  GtkWidget* box = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, MessageType(icon),
                                          GTK_BUTTONS_NONE, "%s", text.c_str());
  if (buttons == app::BoxButtons::YesNo) {
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel("box_no", "No").c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel("box_yes", "Yes").c_str(), GTK_RESPONSE_YES);
  } else if (buttons == app::BoxButtons::OkQuit) {
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel("box_quit", "Quit Quibrel").c_str(), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel("box_ok", "OK").c_str(), GTK_RESPONSE_OK);
  } else if (buttons == app::BoxButtons::SaveDiscardStay) {
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel("box_stay", "Stay").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel("box_discard", "Discard").c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel("box_save", "Save").c_str(), GTK_RESPONSE_YES);
  } else if (buttons == app::BoxButtons::OkCancel) {
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel("box_cancel", "Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel("box_ok", "OK").c_str(), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel("box_ok", "OK").c_str(), GTK_RESPONSE_OK);
  }
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  // System-modal in spirit: above every window, the question window included.
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_window_set_position(GTK_WINDOW(box), owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  // Yes is the default answer, as on the desktops the trainer's users come from.
  gtk_dialog_set_default_response(GTK_DIALOG(box),
                                  buttons == app::BoxButtons::YesNo || buttons == app::BoxButtons::SaveDiscardStay
                                      ? GTK_RESPONSE_YES
                                      : GTK_RESPONSE_OK);
  int response;
  {
    open_.emplace_back(caption, GTK_DIALOG(box));
    struct Closed {
      std::vector<std::pair<std::string, GtkDialog*>>& open;
      ~Closed() { open.pop_back(); }
    } closed{open_};
    response = RunDialog(GTK_DIALOG(box));
  }
  gtk_widget_destroy(box);
  if (buttons == app::BoxButtons::Ok) return app::BoxAnswer::Ok;
  if (buttons == app::BoxButtons::OkQuit)
    return response == GTK_RESPONSE_REJECT ? app::BoxAnswer::Quit : app::BoxAnswer::Ok;
  if (buttons == app::BoxButtons::OkCancel)
    return response == GTK_RESPONSE_OK ? app::BoxAnswer::Ok : app::BoxAnswer::Cancel;
  if (buttons == app::BoxButtons::SaveDiscardStay) {
    // Only a button said aloud discards; Escape or the window's close keeps the edit.
    if (response == GTK_RESPONSE_YES) return app::BoxAnswer::Yes;
    return response == GTK_RESPONSE_NO ? app::BoxAnswer::No : app::BoxAnswer::Cancel;
  }
  return response == GTK_RESPONSE_YES ? app::BoxAnswer::Yes : app::BoxAnswer::No;
}

}  // namespace quibrel::gtk
