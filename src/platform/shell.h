// The application shell: GTK start-up checks, the single-instance GtkApplication and its event
// loop.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace quindo::platform {

struct ShellCallbacks {
  // Runs once in the primary instance, on the main thread, before the loop. False (with a reason)
  // ends the program with the start-up failure line.
  std::function<bool(GtkApplication*, GDBusConnection* bus, std::string* error)> setup;
  // The running instance was activated again: a second launch or the desktop's launcher, with the
  // activation token it passed (empty when none).
  std::function<void(const std::string& activation_token)> reopen;
};

// Runs the program. Returns the exit status; fills `failure` when start-up failed.
int run_shell(const std::string& app_id, ShellCallbacks callbacks, std::string* failure);

// Asks the loop to end; run_shell then returns 0.
void quit_shell();

// Sends fatal and critical messages of GLib's logging (the program's and its libraries') to the
// systemd journal and drops the rest: the program reports through its window, tray and
// notifications, and its standard error stays silent.
void route_library_logging();
// Whether a message of this level is kept (sent to the journal).
bool journal_keeps(GLogLevelFlags level);

}  // namespace quindo::platform
