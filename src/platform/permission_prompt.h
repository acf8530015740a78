// A question to the user in a small dialog of the main window: allow or deny, nothing else.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace quindo::platform {

struct PromptTexts {
  std::string title;  // the dialog's title
  std::string body;   // what is asked, and by whom
  std::string allow;  // button labels; their first letter is their keyboard shortcut (Alt)
  std::string deny;
};

// Shows the dialog, modal to `parent`, and calls `answered` exactly once: true for allow; false
// for deny, for a dialog closed or dismissed with Escape, or for `dismiss_prompt`.
void ask_user(GtkWindow* parent, const PromptTexts& texts, std::function<void(bool)> answered);

// Closes the dialog shown by `ask_user` for `parent`, if any, answering deny.
void dismiss_prompt(GtkWindow* parent);

}  // namespace quindo::platform
