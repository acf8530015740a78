// The system's folders and preferred language, as the desktop reports them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "navigation/download_folder.h"

namespace quindo::platform {

// <XDG config>/com.velmora.quindo; empty when the system gives no usable folder.
std::filesystem::path app_config_dir();
// Where the web view keeps cookies and storage, and its cache.
std::filesystem::path app_data_dir();
std::filesystem::path app_cache_dir();
// The XDG Downloads folder, else ~/Downloads, else a private folder in the temporary folder
// (made when missing); nullopt when there can be none.
std::optional<navigation::DownloadFolder> downloads_dir();
// The first entry of the user's preferred languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
std::string system_first_language();

}  // namespace quindo::platform
