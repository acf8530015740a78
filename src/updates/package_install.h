// Installing a verified update package in place of the running application bundle, and settling
// an interrupted installation at the next start.
//
// An installation stages the new bundle beside the old one as "<parent>/.<name>.new-XXXXXX",
// checks that its program runs here, writes the marker ".quindo-unconfirmed" into it, syncs it to
// disk and exchanges the two folders in one atomic step. The previous bundle then waits as
// "<parent>/.<name>.old-XXXXXX" until the new version has completed one start; a start that does
// not complete brings it back. Every instant leaves a whole bundle under the installed name (on a
// filesystem without the exchange, a bundle whose program starts: see bundle_moves.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "updates/update_info.h"

namespace quindo::updates {

// The file that marks a folder as a whole application bundle, at the bundle's root.
inline constexpr std::string_view kBundleMarker = ".quindo-bundle";
// In a bundle that has not yet completed one start: "installed", then "started".
inline constexpr std::string_view kUnconfirmedMarker = ".quindo-unconfirmed";

enum class InstallResult {
  Installed,
  SignatureInvalid,  // checked again over the same bytes before anything is written
  NotABundle,        // the bundle folder does not exist or lacks the bundle marker
  NotWritable,       // the folder beside the bundle cannot be written: nothing was changed
  BadPackage,  // not a gzip tar, damaged, a refused entry, no executable bin/quindo or no marker
  CannotRun,   // the package's program is not for this machine or does not start
  SwapFailed,  // the previous bundle is still in place
};

struct InstallOutcome {
  InstallResult result = InstallResult::NotABundle;
  std::filesystem::path previous;  // Installed only: where the previous bundle waits
};

// The steps of an installation, in order; `InstallOptions::stop_after` names one of them.
enum class InstallStep { Unpacked = 1, Checked, Synced, Swapped, PreviousKept };

struct InstallOptions {
  // Whether the staged program runs on this machine and reports the announced version.
  std::function<bool(const std::filesystem::path& program, std::string_view version)>
      program_runs{};
  // Test builds only: the process stops itself (SIGSTOP) after this step; 0 for never.
  int stop_after = 0;
  // False takes the way of filesystems that cannot exchange two folders (bundle_moves.h), which
  // is otherwise taken only when the exchange is refused.
  bool exchange_folders = true;
};

InstallOutcome install_package(const std::filesystem::path& bundle_dir,
                               std::span<const std::uint8_t> package, const UpdateInfo& update,
                               std::string_view public_key, const InstallOptions& options = {});

// The new program could not be started: the previous bundle goes back under the installed name
// and the new one is removed. False when the exchange failed (the next start then settles it).
bool revert_install(const std::filesystem::path& bundle_dir, const std::filesystem::path& previous);

enum class StartAction {
  Continue,      // run on
  RunPrevious,   // an installed version never completed a start: its predecessor is back in
                 // place and must be started instead
  RunInstalled,  // an interrupted installation has been finished: the bundle's program is the new
                 // one and must be started instead
};

// At every start, before anything else uses the bundle: finishes or undoes an interrupted
// installation and removes what earlier ones left beside the bundle.
StartAction settle_bundle(const std::filesystem::path& bundle_dir);

// At the end of a complete start: the installed version is kept and the previous one removed.
void confirm_bundle(const std::filesystem::path& bundle_dir);

// Whether the user may replace the bundle: both it and its parent folder are the user's own and
// writable. A bundle in a system location or a read-only one is updated by other means.
bool can_replace_bundle(const std::filesystem::path& bundle_dir);

// The bundle of a program file: its folder when `exe` is "<bundle>/bin/quindo" and that folder
// holds the bundle marker, else nullopt.
std::optional<std::filesystem::path> bundle_dir_of(const std::filesystem::path& exe);

}  // namespace quindo::updates
