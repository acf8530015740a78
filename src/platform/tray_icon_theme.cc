/*
 * Finds the first icon-theme root holding `<icon_name>.svg` under hicolor/scalable/status,
 * searching beside the executable, then its ../share/icons, then the user's data dir, then each
 * system data dir, in that order. Relative paths are skipped, and the theme root is returned, not
 * the file.
 */
#include "platform/tray_icon_theme.h"

#include <glib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace quindo::platform {

std::optional<std::filesystem::path> find_icon_theme_path(std::string_view icon_name,
                                                          const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> candidates;
  if (executable.is_absolute()) {
    const std::filesystem::path folder = executable.parent_path();
    candidates.push_back(folder / "icons");
    candidates.push_back(folder.parent_path() / "share" / "icons");
  }
  if (const char* user = g_get_user_data_dir(); user && g_path_is_absolute(user)) {
    candidates.push_back(std::filesystem::path(user) / "icons");
  }
  for (const char* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir) {
    if (g_path_is_absolute(*dir)) candidates.push_back(std::filesystem::path(*dir) / "icons");
  }
  const std::string file = std::string(icon_name) + ".svg";
  for (const auto& theme : candidates) {
    const std::filesystem::path icon = theme / "hicolor" / "scalable" / "status" / file;
    struct stat info {};
    // Only a regular file counts; a directory or a dangling link of that name is passed over.
    if (::stat(icon.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return theme;
  }
  return std::nullopt;
}

}  // namespace quindo::platform
