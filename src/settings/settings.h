// The persisted settings: reading settings.json at startup and rewriting it whole on a change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quindo {

struct Settings {
  std::string server;
  bool autostart_initialized = false;
  bool close_notice_shown = false;
  std::string lang;
  std::string editor;

  bool operator==(const Settings&) const = default;
};

// The longest settings file read; anything bigger is not ours and counts as malformed.
inline constexpr std::size_t kMaxSettingsFileSize = 1024 * 1024;

// The five members of a settings text, or nullopt when the text must be ignored whole: not one
// JSON object followed only by white space, one of the five keys twice, or a member of the wrong
// type. Unknown members are skipped. The server address is taken as written.
std::optional<Settings> parse_settings(std::string_view text);

// Reads the file; a missing, unreadable, oversized, non-UTF-8 or rejected file gives the
// defaults. A server text the address rules refuse (empty included) becomes the default server
// address; an accepted one is kept exactly as read. Writes nothing, never throws.
Settings load_settings(const std::filesystem::path& file);

// The file layout: "{", the five members in a fixed order one per line, "}" with no line break.
std::string settings_to_json(const Settings& settings);

// Creates the missing folders (ignoring failure) and replaces the file's content so that an
// interruption leaves either the old or the new file: through a symbolic link to its target,
// keeping the file's mode and owner. A file without its owner's write permission is left as it
// is and the save fails. Returns whether the file now holds the new content. Never throws.
bool write_settings_file(const std::filesystem::path& file, const Settings& settings);

}  // namespace quindo
