#include "updates/package_install.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <system_error>

#include "updates/minisign.h"
#include "updates/package_unpack.h"

namespace quindo::updates {
namespace {

namespace fs = std::filesystem;

// A new, empty folder named "<parent>/.<name>.<tag>-XXXXXX"; nullopt when it cannot be made.
std::optional<fs::path> make_sibling_folder(const fs::path& bundle, const char* tag) {
  std::string pattern =
      (bundle.parent_path() / ("." + bundle.filename().string() + "." + tag + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

bool has_marker(const fs::path& folder) {
  struct stat info {};
  return lstat((folder / kBundleMarker).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_bundle(const fs::path& folder) {
  struct stat info {};
  return lstat((folder / "bin" / "quindo").c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         (info.st_mode & S_IXUSR) != 0 && has_marker(folder);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Puts `fresh` in the place of `bundle`. The old bundle first moves aside, so that it can be put
// back should the second rename fail.
bool swap_in(const fs::path& bundle, const fs::path& fresh, const fs::path& aside) {
  // Renaming a folder onto an empty folder replaces it, which keeps the unique name of `aside`.
  if (rename(bundle.c_str(), aside.c_str()) != 0) return false;
  if (rename(fresh.c_str(), bundle.c_str()) != 0) {
    rename(aside.c_str(), bundle.c_str());
    return false;
  }
  return true;
}

}  // namespace

InstallResult install_package(const fs::path& bundle_dir, std::span<const std::uint8_t> package,
                              const UpdateInfo& update, std::string_view public_key) {
  if (verify_package(package, update.signature, public_key, update.version) !=
      SignatureCheck::Valid) {
    return InstallResult::SignatureInvalid;
  }
  // Symbolic links on the way would make the safe extraction refuse every entry.
  std::error_code error;
  const fs::path bundle = fs::canonical(bundle_dir, error);
  if (error || !fs::is_directory(bundle, error) || bundle == bundle.root_path() ||
      !has_marker(bundle)) {
    return InstallResult::NotABundle;
  }

  const auto fresh = make_sibling_folder(bundle, "new");
  if (!fresh) return InstallResult::NotWritable;
  if (!unpack_package(package, *fresh) || !is_bundle(*fresh)) {
    remove_quietly(*fresh);
    return InstallResult::BadPackage;
  }
  chmod(fresh->c_str(), 0755);  // mkdtemp made it private

  const auto aside = make_sibling_folder(bundle, "old");
  if (!aside) {
    remove_quietly(*fresh);
    return InstallResult::NotWritable;
  }
  if (!swap_in(bundle, *fresh, *aside)) {
    remove_quietly(*fresh);
    // Only ever the empty placeholder: should the old bundle not have gone back, it stays there.
    fs::remove(*aside, error);
    return InstallResult::SwapFailed;
  }
  // The running program keeps its open files; the old bundle's names can go.
  remove_quietly(*aside);
  return InstallResult::Installed;
}

std::optional<fs::path> bundle_dir_of(const fs::path& exe) {
  const fs::path clean = exe.lexically_normal();
  if (!clean.is_absolute() || clean.filename() != "quindo") return std::nullopt;
  const fs::path bin = clean.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  const fs::path bundle = bin.parent_path();
  if (bundle.empty() || bundle == bundle.root_path() || !has_marker(bundle)) return std::nullopt;
  return bundle;
}

}  // namespace quindo::updates
