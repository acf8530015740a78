/*
 * Builds the program's own folders under the desktop's user folders and gathers the inputs for
 * picking a downloads folder.
 */
#include "platform/folders.h"

#include <glib.h>

#include "build_config.h"

namespace quindo::platform {
namespace {

std::filesystem::path under(const char* base) {
  // An unset, empty or relative base yields an empty path, which callers read as no usable folder.
  if (!base || !*base || !g_path_is_absolute(base)) return {};
  return std::filesystem::path(base) / std::string(config::kIdentifier);
}

}  // namespace

std::filesystem::path app_config_dir() {
  return under(g_get_user_config_dir());
}
std::filesystem::path app_data_dir() {
  return under(g_get_user_data_dir());
}
std::filesystem::path app_cache_dir() {
  return under(g_get_user_cache_dir());
}

std::optional<navigation::DownloadFolder> downloads_dir() {
  const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::optional<std::filesystem::path> xdg;
  if (named && *named) xdg = named;
  const char* home = g_get_home_dir();
  // A missing home is passed as an empty string; choose_download_folder makes the actual choice
  // among the three.
  return navigation::choose_download_folder(xdg, home ? home : "", g_get_tmp_dir());
}

std::string system_first_language() {
  const char* const* names = g_get_language_names();
  return names && names[0] ? names[0] : "";
}

}  // namespace quindo::platform
