// Which folder downloads go to: the user's Downloads folder, made when missing, and a private
// folder in the temporary folder only when there can be none.
#pragma once

#include <filesystem>
#include <optional>

namespace quindo::navigation {

struct DownloadFolder {
  std::filesystem::path path;
  // In the temporary folder: files saved there are narrowed to their owner once written.
  bool temporary = false;
};

// The folder the user's XDG folders name for downloads when it is (or can be made) a folder,
// else `home`/Downloads, made with mode 0700 when missing, else a folder of ours (mode 0700) in
// `temporary_folder`. nullopt when none can be had. Never throws.
std::optional<DownloadFolder> choose_download_folder(
    const std::optional<std::filesystem::path>& xdg_download, const std::filesystem::path& home,
    const std::filesystem::path& temporary_folder);

}  // namespace quindo::navigation
