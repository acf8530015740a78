/*
 * Writes, removes and inspects the user's autostart desktop entry under the user config folder.
 * autostart_enable builds the entry text from the executable path and writes it whole.
 * autostart_is_enabled reads the entry back and judges it the way a session would.
 */
#include "platform/autostart.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>

#include "settings/desktop_entry.h"

namespace quindo::platform {
namespace {
constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
}  // namespace

std::filesystem::path autostart_entry_path() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" /
         "com.velmora.quindo.desktop";
}

bool autostart_enable(const std::filesystem::path& exe) {
  const auto text = autostart_entry_text(exe.string());
  if (!text) return false;
  const auto path = autostart_entry_path();
  // The folder is made with owner-only access when missing. A failure here stops before any file
  // is written.
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0) return false;
  // Temp file in the same folder, then rename: a session never reads half an entry.
  return g_file_set_contents_full(path.c_str(), text->data(), static_cast<gssize>(text->size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0644, nullptr);
}

bool autostart_disable() {
  const auto path = autostart_entry_path();
  // errno is read only when the unlink failed, so an entry that is already gone still counts as
  // done.
  return g_unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::optional<bool> autostart_is_enabled() {
  const auto path = autostart_entry_path();
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) return false;
    // Other file errors, such as no permission, leave the answer unknown rather than false.
    if (error->domain == G_FILE_ERROR) return std::nullopt;
    return false;  // present but not a key file: no session starts it
  }
  g_autofree char* type = g_key_file_get_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr);
  g_autofree char* exec = g_key_file_get_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
  if (g_strcmp0(type, G_KEY_FILE_DESKTOP_TYPE_APPLICATION) != 0 || !exec || !*exec) return false;
  const auto flag = [&](const char* key, bool absent) {
    g_autoptr(GError) e = nullptr;
    const gboolean v = g_key_file_get_boolean(file, kGroup, key, &e);
    // A missing or non-boolean key yields the given default: Hidden defaults to false and the
    // autostart-enabled key to true.
    return e ? absent : static_cast<bool>(v);
  };
  if (flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false)) return false;
  return flag("X-GNOME-Autostart-enabled", true);
}

}  // namespace quindo::platform
