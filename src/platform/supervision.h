// The program's side of its supervising parent: it tells the parent whether the main window is
// shown, and a relaunched program waits for the ended instance's bus name to be released.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace quindo::platform {

// Keeps the supervisor's window-state flag equal to the window's visibility. Does nothing when
// the program is not supervised.
void report_window_state(GtkWindow* window);

// In a program started again after a death or an update: waits, at most a few seconds, until no
// process owns `name` on the bus, so that this one becomes the instance instead of handing over
// to the one that ended. Does nothing otherwise.
void wait_for_ended_instance(GDBusConnection* bus, const std::string& name);

// Marks the next program this process execs in place as a restart (see wait_for_ended_instance).
void mark_restart();

}  // namespace quindo::platform
