// Start at login: the per-user XDG autostart entry that starts the program with --hidden.
#pragma once

#include <filesystem>
#include <optional>

namespace quindo::platform {

// The entry's path: $XDG_CONFIG_HOME/autostart/com.velmora.quindo.desktop.
std::filesystem::path autostart_entry_path();

// Writes the entry atomically. False when the folder or file cannot be written, or when `exe` is
// not absolute or cannot be expressed in a desktop entry (a newline in the path, invalid UTF-8).
bool autostart_enable(const std::filesystem::path& exe);

// Removes the entry; an absent entry counts as success.
bool autostart_disable();

// Whether a session would start the entry: it exists, reads as a desktop entry of Type=Application
// with an Exec, is not Hidden and not switched off with X-GNOME-Autostart-enabled=false.
// nullopt when the entry cannot be read (other than being absent).
std::optional<bool> autostart_is_enabled();

}  // namespace quindo::platform
