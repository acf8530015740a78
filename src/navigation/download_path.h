// Where a download is saved: a file name made safe for the file system and unique in the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quindo::navigation {

// The name used when neither the engine nor the address gives one.
inline constexpr std::string_view kFallbackDownloadName = "telechargement";

// The highest number tried in "name (n).ext" before giving up.
inline constexpr int kMaxDownloadNumber = 999;

// The file name a download gets before the uniqueness test: the proposed name (raw bytes; invalid
// UTF-8 becomes U+FFFD), else the last path segment of `address` as written, with every forbidden
// character replaced by "_", or the fallback name when that leaves nothing usable.
std::string safe_download_name(std::string_view proposed_name, std::string_view address);

// The destination of a download in `folder`: the safe name, else the first free numbered name.
// A name is taken when anything, a dangling symbolic link included, is at its path. nullopt when
// the plain name and every numbered name are taken: the download must then fail, never
// overwrite. Never throws; a name the file system cannot hold makes the download fail later.
std::optional<std::filesystem::path> choose_download_path(const std::filesystem::path& folder,
                                                          std::string_view proposed_name,
                                                          std::string_view address);

}  // namespace quindo::navigation
