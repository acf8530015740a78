/*
 * Builds a small modal window with a wrapped question and deny/allow buttons, and sends every way
 * it can end into Prompt::answer: either button, Escape, a close request, or dismiss_prompt. The
 * Prompt is attached to the dialog and deleted when the dialog is destroyed. The parent keeps a
 * pointer to its current dialog so dismiss_prompt can find it. Only the first answer reaches the
 * caller's callback.
 */
#include "platform/permission_prompt.h"

#include <memory>

namespace quindo::platform {
namespace {

const char* kPromptKey = "quindo-permission-prompt";  // on the dialog: its Prompt
const char* kOpenKey = "quindo-open-prompt";          // on the parent: its dialog

struct Prompt {
  std::function<void(bool)> answered;
  GtkWindow* dialog = nullptr;
  GtkWindow* parent = nullptr;

  // The first answer counts; the dialog goes with it.
  void answer(bool allow) {
    // Later calls find `answered` empty and do nothing, such as a click after Escape or
    // dismiss_prompt on an answered dialog.
    if (!answered) return;
    // The callback is moved into a local before the dialog goes, because destroying the dialog
    // deletes this Prompt through its destroy notify; `done` then runs without touching freed
    // members.
    auto done = std::move(answered);
    answered = nullptr;
    // The parent's pointer is cleared only while it still names this dialog, so a newer dialog on
    // the same parent keeps its entry.
    if (parent && g_object_get_data(G_OBJECT(parent), kOpenKey) == dialog) {
      g_object_set_data(G_OBJECT(parent), kOpenKey, nullptr);
    }
    gtk_window_destroy(dialog);
    done(allow);
  }
};

// The root of a button is the dialog window that ask_user tagged with the Prompt; null when the
// data is gone.
Prompt* prompt_of(GtkWidget* widget) {
  return static_cast<Prompt*>(g_object_get_data(G_OBJECT(gtk_widget_get_root(widget)), kPromptKey));
}

GtkWidget* button(const std::string& label, bool allow) {
  // A mnemonic on the first letter: Alt+A, Alt+R (Alt+D in English).
  GtkWidget* widget = gtk_button_new_with_mnemonic(("_" + label).c_str());
  // Stored as 1 or 0, so the handler reads any non-null value as allow.
  g_object_set_data(G_OBJECT(widget), "quindo-allow", GINT_TO_POINTER(allow ? 1 : 0));
  g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer) {
                     const bool allow = g_object_get_data(G_OBJECT(b), "quindo-allow") != nullptr;
                     if (Prompt* prompt = prompt_of(GTK_WIDGET(b))) prompt->answer(allow);
                   }),
                   nullptr);
  return widget;
}

}  // namespace

void ask_user(GtkWindow* parent, const PromptTexts& texts, std::function<void(bool)> answered) {
  GtkWidget* dialog = gtk_window_new();
  GtkWindow* window = GTK_WINDOW(dialog);
  gtk_window_set_title(window, texts.title.c_str());
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_resizable(window, FALSE);
  if (parent) {
    gtk_window_set_transient_for(window, parent);
    gtk_window_set_destroy_with_parent(window, TRUE);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_margin_top(box, 24);
  gtk_widget_set_margin_bottom(box, 18);
  gtk_widget_set_margin_start(box, 24);
  gtk_widget_set_margin_end(box, 24);
  GtkWidget* label = gtk_label_new(texts.body.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
  gtk_box_append(GTK_BOX(box), label);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* deny = button(texts.deny, false);
  gtk_box_append(GTK_BOX(buttons), deny);
  gtk_box_append(GTK_BOX(buttons), button(texts.allow, true));
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(window, box);
  // Denying is what Return does until the user picks otherwise.
  gtk_window_set_default_widget(window, deny);
  gtk_window_set_focus(window, deny);

  // The dialog owns the Prompt: the destroy notify below deletes it when the dialog is destroyed.
  auto* prompt = new Prompt{std::move(answered), window, parent};
  g_object_set_data_full(G_OBJECT(dialog), kPromptKey, prompt,
                         [](gpointer p) { delete static_cast<Prompt*>(p); });
  // A second ask_user on the same parent overwrites this pointer, so dismiss_prompt then reaches
  // only the newest dialog.
  if (parent) g_object_set_data(G_OBJECT(parent), kOpenKey, dialog);

  // Escape dismisses, as in every dialog.
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, static_cast<GdkModifierType>(0)),
                       gtk_named_action_new("window.close")));
  gtk_widget_add_controller(dialog, keys);
  // A close request from the window manager or the Escape shortcut answers deny.
  g_signal_connect(dialog, "close-request", G_CALLBACK(+[](GtkWindow* w, gpointer) -> gboolean {
                     if (auto* p = static_cast<Prompt*>(g_object_get_data(G_OBJECT(w), kPromptKey)))
                       p->answer(false);
                     return TRUE;  // answer() destroyed it already
                   }),
                   nullptr);
  gtk_window_present(window);
}

// Reaches the dialog only through the parent's pointer; without a parent, no dialog was recorded
// and nothing happens.
void dismiss_prompt(GtkWindow* parent) {
  if (!parent) return;
  auto* dialog = static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(parent), kOpenKey));
  if (!dialog) return;
  if (auto* prompt = static_cast<Prompt*>(g_object_get_data(G_OBJECT(dialog), kPromptKey))) {
    prompt->answer(false);
  }
}

}  // namespace quindo::platform
