// Installing a verified update package in place of the running application bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "updates/update_info.h"

namespace quindo::updates {

// The file that marks a folder as a whole application bundle, at the bundle's root.
inline constexpr std::string_view kBundleMarker = ".quindo-bundle";

enum class InstallResult {
  Installed,
  SignatureInvalid,  // checked again over the same bytes before anything is written
  NotABundle,        // the bundle folder does not exist or lacks the bundle marker
  NotWritable,       // the folder beside the bundle cannot be written: nothing was changed
  BadPackage,  // not a gzip tar, damaged, a refused entry, no executable bin/quindo or no marker
  SwapFailed,  // the previous bundle is still in place
};

// The bundle is `bundle_dir` (see package_unpack.h). The new bundle is unpacked into
// "<parent>/.<name>.new-XXXXXX", checked, then swapped in by renames; the previous bundle is put
// back if the swap fails, and removed (best effort) once the new one is in place.
InstallResult install_package(const std::filesystem::path& bundle_dir,
                              std::span<const std::uint8_t> package, const UpdateInfo& update,
                              std::string_view public_key);

// The bundle of a program file: its folder when `exe` is "<bundle>/bin/quindo" and that folder
// holds the bundle marker, else nullopt.
std::optional<std::filesystem::path> bundle_dir_of(const std::filesystem::path& exe);

}  // namespace quindo::updates
