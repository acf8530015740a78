#include "navigation/download_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace quindo::navigation {
namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder as it is, or made (0700) when only its last part is missing: a Downloads folder on
// a drive that is not mounted must not be recreated on the disk beneath.
bool usable_or_made(const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute()) return false;
  if (is_folder(path)) return true;
  return is_folder(path.parent_path()) && ::mkdir(path.c_str(), 0700) == 0;
}

// A real folder (not a link) owned by us: we may make it private.
bool is_own_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

std::optional<std::filesystem::path> private_temporary_folder(const std::filesystem::path& tmp) {
  if (tmp.empty() || !tmp.is_absolute()) return std::nullopt;
  // One name per user, so that files are found again; another user may have taken it first
  // in a shared folder, and then a fresh one is made.
  const std::filesystem::path named = tmp / ("quindo-downloads-" + std::to_string(::geteuid()));
  if (::mkdir(named.c_str(), 0700) == 0 || errno == EEXIST) {
    if (is_own_folder(named) && ::chmod(named.c_str(), 0700) == 0) return named;
  }
  std::string pattern = (tmp / "quindo-downloads-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) return std::filesystem::path(pattern);
  return std::nullopt;
}

}  // namespace

std::optional<DownloadFolder> choose_download_folder(
    const std::optional<std::filesystem::path>& xdg_download, const std::filesystem::path& home,
    const std::filesystem::path& temporary_folder) {
  try {
    if (xdg_download && usable_or_made(*xdg_download)) return DownloadFolder{*xdg_download};
    if (!home.empty() && usable_or_made(home / "Downloads")) {
      return DownloadFolder{home / "Downloads"};
    }
    if (auto folder = private_temporary_folder(temporary_folder)) {
      return DownloadFolder{*folder, true};
    }
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace quindo::navigation
