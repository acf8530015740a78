// Windows that pages open (window.open, links aimed at a new window), once the main window's
// new-window decision allowed them. Each is a view related to its opener, so the page gets a
// working window object (it can talk to the window and close it), but with content of its own:
// no bridge, no channel, none of the main view's hooks.
#pragma once

#include <webkit/webkit.h>

namespace quindo::platform {

// The view to hand back from the opener's "create" signal. Its window shows once the engine says
// the page is ready, at the size the page asked for; it closes when the page closes it.
WebKitWebView* create_popup_view(WebKitWebView* opener);

}  // namespace quindo::platform
