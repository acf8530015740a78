/*
 * Replaces the application bundle with a package only after its signature checks out, it unpacks
 * into a whole bundle beside the old one, its program runs, and everything is synced to disk. The
 * swap is one atomic exchange of the two folders, or journaled entry-by-entry moves when the
 * exchange is not available. The unconfirmed marker carries the state across starts: installation
 * writes "installed", settle_bundle turns it into "started" on the first start, and a later start
 * that still finds "started" swaps a leftover predecessor back in. confirm_bundle removes the
 * marker and every leftover.
 */
#include "updates/package_install.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "updates/bundle_moves.h"
#include "updates/minisign.h"
#include "updates/package_unpack.h"
#include "updates/program_check.h"

namespace quindo::updates {
namespace {

namespace fs = std::filesystem;

// For bundle "/opt/quindo" and tag "new" this gives ".quindo.new-". The names mkdtemp makes,
// is_leftover and the rename that follows an exchange all depend on this one prefix.
std::string sibling_prefix(const fs::path& bundle, std::string_view tag) {
  return "." + bundle.filename().string() + "." + std::string(tag) + "-";
}

// A new, empty folder named "<parent>/.<name>.<tag>-XXXXXX"; nullopt when it cannot be made.
std::optional<fs::path> make_sibling_folder(const fs::path& bundle, std::string_view tag) {
  // The folder is made in the bundle's own parent, so the exchange and the renames that follow act
  // on names within one folder.
  std::string pattern = (bundle.parent_path() / (sibling_prefix(bundle, tag) + "XXXXXX")).string();
  // mkdtemp overwrites the XXXXXX in the buffer itself, so the returned path is the filled-in
  // pattern.
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

// lstat does not follow links, so a symbolic link to a file does not count as regular.
bool is_regular(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A link at bin/quindo is refused. The program must also be executable by its owner, and the
// bundle must carry the marker.
bool is_bundle(const fs::path& folder) {
  struct stat info {};
  return lstat((folder / "bin" / "quindo").c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         (info.st_mode & S_IXUSR) != 0 && is_regular(folder / kBundleMarker);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool sync_path(const fs::path& path, bool directory) {
  // O_NOFOLLOW makes a symbolic link fail to open, which counts as not synced. A read-only
  // descriptor is enough for fsync.
  const int fd =
      open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool done = fsync(fd) == 0;
  close(fd);
  return done;
}

// Every file and folder of the tree reaches the disk before the tree gets the installed name.
bool sync_tree(const fs::path& root) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    // symlink_status keeps links from being followed, so a link is neither synced nor taken out of
    // the tree. The root folder is synced only after everything inside it.
    const auto type = it->symlink_status(error).type();
    if (type == fs::file_type::regular && !sync_path(it->path(), false)) return false;
    if (type == fs::file_type::directory && !sync_path(it->path(), true)) return false;
  }
  return !error && sync_path(root, true);
}

// Written whole to a temporary name, synced, then renamed over: never seen half-written.
bool write_marker(const fs::path& folder, std::string_view text) {
  const fs::path target = folder / kUnconfirmedMarker;
  const fs::path part = folder / (std::string(kUnconfirmedMarker) + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  // The folder is synced after the rename so that the marker's new directory entry also reaches
  // the disk.
  if (!sync_path(part, false) || rename(part.c_str(), target.c_str()) != 0) return false;
  return sync_path(folder, true);
}

std::optional<std::string> read_marker(const fs::path& folder) {
  const fs::path path = folder / kUnconfirmedMarker;
  if (!is_regular(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One atomic step: each name holds the other's folder afterwards.
bool exchange(const fs::path& a, const fs::path& b) {
  // On failure errno is left set, and the caller reads it to choose the fallback.
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool exchange_unsupported(int error) {
  // These errors mean the kernel or filesystem does not offer the exchange, unlike a failure of
  // this exchange itself.
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

bool is_leftover(const fs::path& bundle, const std::string& name) {
  return name.starts_with(sibling_prefix(bundle, "new")) ||
         name.starts_with(sibling_prefix(bundle, "old"));
}

std::vector<fs::path> leftovers(const fs::path& bundle) {
  std::vector<fs::path> found;
  std::error_code error;
  // A read error ends the scan, and the entries found so far are still returned.
  for (fs::directory_iterator it(bundle.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    if (is_leftover(bundle, it->path().filename().string())) found.push_back(it->path());
  }
  return found;
}

void remove_leftovers(const fs::path& bundle) {
  for (const auto& path : leftovers(bundle)) remove_quietly(path);
  // The parent is synced so that the removals last across a crash.
  sync_path(bundle.parent_path(), true);
}

void after_step(const InstallOptions& options, InstallStep step) {
  // Unpacked is 1, so the default of 0 never matches any step.
  if (options.stop_after == static_cast<int>(step)) raise(SIGSTOP);
}

std::optional<fs::path> canonical_bundle(const fs::path& bundle_dir) {
  // Symbolic links on the way would make the safe extraction refuse every entry.
  std::error_code error;
  fs::path bundle = fs::canonical(bundle_dir, error);
  // The filesystem root is refused, and so is any folder without the marker.
  if (error || !fs::is_directory(bundle, error) || bundle == bundle.root_path() ||
      !is_regular(bundle / kBundleMarker)) {
    return std::nullopt;
  }
  return bundle;
}

}  // namespace

InstallOutcome install_package(const fs::path& bundle_dir, std::span<const std::uint8_t> package,
                               const UpdateInfo& update, std::string_view public_key,
                               const InstallOptions& options) {
  InstallOutcome outcome;
  // The signature is checked before anything is written to disk.
  if (verify_package(package, update.signature, public_key, update.version) !=
      SignatureCheck::Valid) {
    outcome.result = InstallResult::SignatureInvalid;
    return outcome;
  }
  const auto bundle = canonical_bundle(bundle_dir);
  if (!bundle) {
    outcome.result = InstallResult::NotABundle;
    return outcome;
  }
  // The staged folder is removed and the outcome is returned with the given result.
  const auto fail = [&](InstallResult result, const fs::path& staged) {
    remove_quietly(staged);
    outcome.result = result;
    return outcome;
  };

  const auto fresh = make_sibling_folder(*bundle, "new");
  if (!fresh) {
    outcome.result = InstallResult::NotWritable;
    return outcome;
  }
  if (!unpack_package(package, *fresh) || !is_bundle(*fresh)) {
    return fail(InstallResult::BadPackage, *fresh);
  }
  // mkdtemp creates folders with mode 0700.
  chmod(fresh->c_str(), 0755);  // mkdtemp made it private
  after_step(options, InstallStep::Unpacked);

  // An empty program_runs falls back to the real check.
  const auto runs = options.program_runs ? options.program_runs : program_can_run;
  if (!runs(*fresh / "bin" / "quindo", update.version)) {
    return fail(InstallResult::CannotRun, *fresh);
  }
  after_step(options, InstallStep::Checked);

  // The marker is written before the tree is synced, so it is synced with the rest. The parent is
  // synced so the staged folder's name is durable too.
  if (!write_marker(*fresh, "installed") || !sync_tree(*fresh) ||
      !sync_path(bundle->parent_path(), true)) {
    return fail(InstallResult::NotWritable, *fresh);
  }
  after_step(options, InstallStep::Synced);

  if (!options.exchange_folders || !exchange(*bundle, *fresh)) {
    // When exchange_folders is false, errno is not consulted and the moves below are used. Only an
    // exchange refused as unsupported falls through to them; any other failure ends the
    // installation here.
    if (options.exchange_folders && !exchange_unsupported(errno)) {
      return fail(InstallResult::SwapFailed, *fresh);
    }
    // Entry by entry, each step recorded: from the journal on, the next start finishes the job.
    const auto kept = make_sibling_folder(*bundle, "old");
    if (!kept) return fail(InstallResult::NotWritable, *fresh);
    if (!begin_bundle_moves(*bundle, *fresh, *kept)) {
      remove_quietly(*kept);
      return fail(InstallResult::SwapFailed, *fresh);
    }
    after_step(options, InstallStep::Swapped);
    // The journal is left in place and the staged folder is not removed.
    if (!finish_bundle_moves(*bundle)) {
      outcome.result = InstallResult::SwapFailed;  // the next start finishes it
      return outcome;
    }
    remove_quietly(*fresh);  // emptied by the moves
    outcome.previous = *kept;
    sync_path(bundle->parent_path(), true);
    after_step(options, InstallStep::PreviousKept);
    outcome.result = InstallResult::Installed;
    return outcome;
  }
  // From here the installed name holds the new bundle and the staging name holds the previous one.
  sync_path(bundle->parent_path(), true);
  after_step(options, InstallStep::Swapped);

  // The staging name now holds the previous bundle: it waits under the name of its role.
  outcome.previous = *fresh;
  std::string name = fresh->filename().string();
  // Only the prefix changes: ".quindo.new-a1B2c3" becomes ".quindo.old-a1B2c3". RENAME_NOREPLACE
  // leaves an existing name untouched. If the rename fails, previous keeps the "new" name, which
  // is still found as a leftover.
  name.replace(0, sibling_prefix(*bundle, "new").size(), sibling_prefix(*bundle, "old"));
  const fs::path kept = bundle->parent_path() / name;
  if (renameat2(AT_FDCWD, fresh->c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
    outcome.previous = kept;
  }
  sync_path(bundle->parent_path(), true);
  after_step(options, InstallStep::PreviousKept);
  outcome.result = InstallResult::Installed;
  return outcome;
}

bool revert_install(const fs::path& bundle_dir, const fs::path& previous) {
  // After the exchange, previous holds the version that failed, and that folder is removed.
  if (!is_regular(previous / kBundleMarker) || !exchange(bundle_dir, previous)) return false;
  sync_path(bundle_dir.parent_path(), true);
  remove_quietly(previous);  // now the version that could not start
  sync_path(bundle_dir.parent_path(), true);
  return true;
}

StartAction settle_bundle(const fs::path& bundle_dir) {
  const auto bundle = canonical_bundle(bundle_dir);
  if (!bundle) return StartAction::Continue;
  // An unfinished journal is handled before any marker is read.
  if (finish_bundle_moves(*bundle)) return StartAction::RunInstalled;
  const auto state = read_marker(*bundle);
  if (!state) {
    // Without a marker the version is confirmed, so anything beside it was left by an older
    // installation.
    remove_leftovers(*bundle);
    return StartAction::Continue;
  }
  // Any marker text other than "started", such as "installed", counts as the first start.
  if (*state != "started") {
    // The first start of a new version: its predecessor stays until this start completes.
    write_marker(*bundle, "started");
    return StartAction::Continue;
  }
  // An earlier start of this version never completed: go back to the version before it.
  std::optional<fs::path> previous;
  for (const auto& path : leftovers(*bundle)) {
    // Candidates are whole bundles without a marker. The first one found is taken, then each "old"
    // name replaces it. A "new" name can hold the predecessor only when the rename after the
    // exchange did not happen.
    if (!is_bundle(path) || read_marker(path)) continue;
    if (!previous || path.filename().string().starts_with(sibling_prefix(*bundle, "old"))) {
      previous = path;
    }
  }
  // After the exchange the unconfirmed version sits under the leftover name, and remove_leftovers
  // deletes it.
  if (previous && exchange(*bundle, *previous)) {
    sync_path(bundle->parent_path(), true);
    remove_leftovers(*bundle);
    return StartAction::RunPrevious;
  }
  confirm_bundle(*bundle);  // nothing to go back to: this version is the one to keep
  return StartAction::Continue;
}

void confirm_bundle(const fs::path& bundle_dir) {
  const auto bundle = canonical_bundle(bundle_dir);
  if (!bundle) return;
  // The marker is removed before the leftovers, so a crash between the two leaves a confirmed
  // version.
  if (read_marker(*bundle)) {
    std::error_code ignored;
    fs::remove(*bundle / kUnconfirmedMarker, ignored);
    sync_path(*bundle, true);
  }
  remove_leftovers(*bundle);
}

bool can_replace_bundle(const fs::path& bundle_dir) {
  const auto bundle = canonical_bundle(bundle_dir);
  if (!bundle) return false;
  for (const fs::path& folder : {*bundle, bundle->parent_path()}) {
    struct stat info {};
    // stat follows links. Both folders must belong to the effective user and be writable by it.
    if (stat(folder.c_str(), &info) != 0 || info.st_uid != geteuid() ||
        access(folder.c_str(), W_OK) != 0) {
      return false;
    }
  }
  return true;
}

std::optional<fs::path> bundle_dir_of(const fs::path& exe) {
  // The path is only normalised, never resolved: "/opt/q/bin/../bin/quindo" gives "/opt/q".
  const fs::path clean = exe.lexically_normal();
  if (!clean.is_absolute() || clean.filename() != "quindo") return std::nullopt;
  const fs::path bin = clean.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  const fs::path bundle = bin.parent_path();
  if (bundle.empty() || bundle == bundle.root_path() || !is_regular(bundle / kBundleMarker)) {
    return std::nullopt;
  }
  return bundle;
}

}  // namespace quindo::updates
