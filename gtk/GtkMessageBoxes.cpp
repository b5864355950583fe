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
std::string BoxLabel(const app::Texts& texts, const char* key, const char* english) {
  const std::string& text = texts.Narrow(key);
  return text.empty() ? english : text;
}

namespace {

GtkWidget* MakeBox(const app::Texts& texts, GtkWindow* owner, const std::string& caption, const std::string& text, app::BoxButtons buttons,
                   app::BoxIcon icon) {
  GtkWidget* box = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, MessageType(icon),
                                          GTK_BUTTONS_NONE, "%s", text.c_str());
  if (buttons == app::BoxButtons::YesNo) {
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel(texts, "box_no", "No").c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel(texts, "box_yes", "Yes").c_str(), GTK_RESPONSE_YES);
  } else if (buttons == app::BoxButtons::OkQuit) {
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel(texts, "box_quit", "Quit Quibrel").c_str(), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel(texts, "box_ok", "OK").c_str(), GTK_RESPONSE_OK);
  } else if (buttons == app::BoxButtons::SaveDiscardStay) {
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel(texts, "box_stay", "Stay").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel(texts, "box_discard", "Discard").c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel(texts, "box_save", "Save").c_str(), GTK_RESPONSE_YES);
  } else if (buttons == app::BoxButtons::OkCancel) {
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel(texts, "box_cancel", "Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel(texts, "box_ok", "OK").c_str(), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(box), BoxLabel(texts, "box_ok", "OK").c_str(), GTK_RESPONSE_OK);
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
  return box;
}

app::BoxAnswer AnswerOf(app::BoxButtons buttons, int response) {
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

// The option widgets of a box and what a change does.
struct OptionWidgets {
  GtkWidget* box;
  std::vector<app::BoxOption>& options;
  const app::BoxRefresh& refresh;
  std::vector<GtkWidget*> widgets;  // a GtkCheckButton or a GtkComboBoxText per option

  void Changed() {
    for (size_t i = 0; i < options.size(); ++i) {
      if (options[i].choices.empty()) {
        options[i].value = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgets[i])) ? 1 : 0;
      } else {
        const int active = gtk_combo_box_get_active(GTK_COMBO_BOX(widgets[i]));
        if (active >= 0) options[i].value = static_cast<size_t>(active);
      }
    }
    std::string text;
    try {
      text = refresh(options);
    } catch (const std::exception& e) {
      // Nothing may unwind through GTK's signal emission; the box says what went wrong instead.
      text = e.what();
    }
    g_object_set(box, "text", text.c_str(), nullptr);
  }
};

// Destroys a box however its run ends, an error in another handler included.
struct DestroyedAtEnd {
  GtkWidget* box;
  ~DestroyedAtEnd() { gtk_widget_destroy(box); }
};

}  // namespace

int GtkMessageBoxes::Run(const std::string& caption, GtkWidget* box) {
  open_.emplace_back(caption, GTK_DIALOG(box));
  struct Closed {
    std::vector<std::pair<std::string, GtkDialog*>>& open;
    ~Closed() { open.pop_back(); }
  } closed{open_};
  return RunDialog(GTK_DIALOG(box));
}

app::BoxAnswer GtkMessageBoxes::Show(const std::string& caption, const std::string& text,
                                     app::BoxButtons buttons, app::BoxIcon icon) {
  GtkWidget* box = MakeBox(texts_, owner_ ? owner_() : nullptr, caption, text, buttons, icon);
  const DestroyedAtEnd destroyed{box};
  return AnswerOf(buttons, Run(caption, box));
}

app::BoxAnswer GtkMessageBoxes::ShowWithOptions(const std::string& caption, const std::string& text,
                                                app::BoxButtons buttons, app::BoxIcon icon,
                                                std::vector<app::BoxOption>& options,
                                                const app::BoxRefresh& refresh) {
  GtkWidget* box = MakeBox(texts_, owner_ ? owner_() : nullptr, caption, text, buttons, icon);
  OptionWidgets state{box, options, refresh, {}};
  // Declared after `state`, so the widgets whose signals point at it go first.
  const DestroyedAtEnd destroyed{box};
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
  auto changed = G_CALLBACK(+[](GtkWidget*, gpointer p) { static_cast<OptionWidgets*>(p)->Changed(); });
  for (const app::BoxOption& option : options) {
    GtkWidget* widget;
    if (option.choices.empty()) {
      widget = gtk_check_button_new_with_label(option.label.c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), option.value != 0);
      gtk_box_pack_start(GTK_BOX(area), widget, FALSE, FALSE, 0);
      g_signal_connect(widget, "toggled", changed, &state);
    } else {
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      gtk_box_pack_start(GTK_BOX(row), gtk_label_new(option.label.c_str()), FALSE, FALSE, 0);
      widget = gtk_combo_box_text_new();
      for (const std::string& choice : option.choices)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widget), choice.c_str());
      gtk_combo_box_set_active(GTK_COMBO_BOX(widget), static_cast<int>(option.value));
      gtk_box_pack_start(GTK_BOX(row), widget, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(area), row, FALSE, FALSE, 0);
      g_signal_connect(widget, "changed", changed, &state);
    }
    state.widgets.push_back(widget);
  }
  gtk_widget_show_all(area);
  // The first option would take the keyboard otherwise, and Enter would tick it instead of
  // answering.
  if (GtkWidget* answer = gtk_dialog_get_widget_for_response(
          GTK_DIALOG(box), buttons == app::BoxButtons::YesNo ? GTK_RESPONSE_YES : GTK_RESPONSE_OK))
    gtk_widget_grab_focus(answer);
  return AnswerOf(buttons, Run(caption, box));
}

}  // namespace quibrel::gtk
