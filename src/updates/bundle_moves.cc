/*
 * Replaces a bundle through single renames recorded in a journal file inside it.
 * begin_bundle_moves lists the staged bundle's top-level names and bin/ files and writes that list
 * to disk (part file, fsync, rename, folder sync) before anything moves. finish_bundle_moves reads
 * the list back, moves old-only entries aside into the previous folder, moves the new entries in,
 * then the programs, and finally deletes the journal. Each step checks what is present first, so a
 * run cut short can be repeated until it returns true.
 */
#include "updates/bundle_moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "updates/package_install.h"

namespace quindo::updates {
namespace {

namespace fs = std::filesystem;

// lstat does not follow links, so a dangling symlink still counts as present and is moved like any
// entry.
bool present(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// An fsync on the folder makes the renames inside it durable; a folder that cannot be opened is
// skipped silently.
void sync_folder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // A listing error ends the loop quietly: an unreadable folder yields fewer names, not a failure.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Moves `from` out of the way to `to`; an old entry already kept there makes `from` redundant.
bool move_aside(const fs::path& from, const fs::path& to) {
  // A missing `from` was already moved by an earlier run, so it counts as done.
  if (!present(from)) return true;
  if (present(to)) {
    std::error_code error;
    fs::remove_all(from, error);
    return !error;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

bool is_sibling_name(const fs::path& bundle, const std::string& name) {
  // For a bundle "/opt/quindo", accepted names begin ".quindo.new-" or ".quindo.old-"; refusing
  // '/' keeps both journal names inside the bundle's parent.
  const std::string base = "." + bundle.filename().string() + ".";
  return name.find('/') == std::string::npos &&
         (name.starts_with(base + "new-") || name.starts_with(base + "old-"));
}

// The parsed journal; staged and previous are full paths next to the bundle.
struct Journal {
  fs::path staged;
  fs::path previous;
  std::set<std::string> entries;   // top-level names of the new bundle, bin/ excepted
  std::set<std::string> programs;  // file names in the new bundle's bin/
};

std::optional<Journal> read_journal(const fs::path& bundle) {
  std::ifstream in(bundle / kMovesJournal, std::ios::binary);
  if (!in) return std::nullopt;
  std::string staged, previous, line;
  if (!std::getline(in, staged) || !std::getline(in, previous) ||
      !is_sibling_name(bundle, staged) || !is_sibling_name(bundle, previous)) {
    return std::nullopt;
  }
  Journal journal{bundle.parent_path() / staged, bundle.parent_path() / previous, {}, {}};
  while (std::getline(in, line)) {
    // Empty and dot lines, and lines with two or more slashes, are skipped; a one-slash line
    // outside bin/ matches neither branch below and is ignored.
    if (line.empty() || line == "." || line == ".." || line.find('/') != line.rfind('/')) continue;
    if (line.starts_with("bin/")) {
      journal.programs.insert(line.substr(4));
    } else if (line.find('/') == std::string::npos) {
      journal.entries.insert(line);
    }
  }
  return journal;
}

}  // namespace

bool begin_bundle_moves(const fs::path& bundle, const fs::path& staged, const fs::path& previous) {
  // Journal layout: the staged folder's name, the previous folder's name, then one line per entry,
  // programs prefixed "bin/"; a line break inside a name would split it into two lines, hence the
  // refusals.
  std::string text = staged.filename().string() + "\n" + previous.filename().string() + "\n";
  for (const auto& name : names_in(staged)) {
    if (name.find('\n') != std::string::npos) return false;
    // bin/ is listed file by file below; the marker is never moved, since the bundle keeps its
    // own.
    if (name == "bin" || name == kBundleMarker) continue;
    text += name + "\n";
  }
  for (const auto& name : names_in(staged / "bin")) {
    struct stat info {};
    // Each program must be a non-folder entry, because finish_bundle_moves moves them one name at
    // a time with link and rename.
    if (name.find('\n') != std::string::npos ||
        lstat((staged / "bin" / name).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
      return false;
    }
    text += "bin/" + name + "\n";
  }
  // The journal is written under a ".part" name and renamed, so read_journal never sees half a
  // list; the part name also starts with kMovesJournal, so finish skips it.
  const fs::path part = bundle / (std::string(kMovesJournal) + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  // The stream gives no descriptor, so the file is reopened to fsync it; its content must be on
  // disk before the rename makes it visible.
  const int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (!synced || rename(part.c_str(), (bundle / kMovesJournal).c_str()) != 0) return false;
  // Syncing the folder makes the rename itself survive a crash.
  sync_folder(bundle);
  return true;
}

bool finish_bundle_moves(const fs::path& bundle) {
  // Without a readable journal nothing has moved yet, and nothing is done here either.
  const auto journal = read_journal(bundle);
  if (!journal) return false;
  const fs::path& staged = journal->staged;
  const fs::path& previous = journal->previous;
  std::error_code error;
  // previous/bin is needed by the link and the moves below; it already existing on a resumed run
  // is not an error.
  fs::create_directories(previous / "bin", error);
  if (error) return false;

  // What only the old bundle has goes aside.
  for (const auto& name : names_in(bundle)) {
    // Journal files are skipped by prefix; names that the new bundle also has are handled in the
    // next loop.
    if (name == "bin" || name == kBundleMarker || name.starts_with(kMovesJournal) ||
        journal->entries.count(name) != 0) {
      continue;
    }
    if (!move_aside(bundle / name, previous / name)) return false;
  }
  // The new entries, each in the place of the old one of its name (still to move: still staged).
  for (const auto& name : journal->entries) {
    if (!present(staged / name)) continue;
    // The old entry goes aside first, so the rename never targets an existing name: a folder
    // cannot be renamed over a non-empty one.
    if (!move_aside(bundle / name, previous / name) ||
        rename((staged / name).c_str(), (bundle / name).c_str()) != 0) {
      return false;
    }
  }
  // The programs last, each renamed over the old one: bin/quindo is never missing.
  for (const auto& name : journal->programs) {
    const fs::path old_program = bundle / "bin" / name;
    if (!present(staged / "bin" / name)) continue;
    // The old program is hard-linked into previous/bin instead of moved, so its name stays filled
    // until the rename below replaces it in one step; a copy kept by an earlier run is left alone.
    if (present(old_program) && !present(previous / "bin" / name) &&
        link(old_program.c_str(), (previous / "bin" / name).c_str()) != 0) {
      return false;
    }
    if (rename((staged / "bin" / name).c_str(), old_program.c_str()) != 0) return false;
  }
  for (const auto& name : names_in(bundle / "bin")) {
    // Old programs the new bundle lacks go aside only after every new program is in.
    if (journal->programs.count(name) == 0 &&
        !move_aside(bundle / "bin" / name, previous / "bin" / name)) {
      return false;
    }
  }
  // The previous bundle is whole again, should it be needed.
  if (!present(previous / kBundleMarker)) {
    // The temporary stream creates an empty marker and closes at the end of this statement.
    std::ofstream(previous / kBundleMarker, std::ios::binary);
  }
  // Every folder touched is synced before the journal goes, so the moves are on disk first.
  for (const fs::path& folder : {bundle / "bin", bundle, previous / "bin", previous}) {
    sync_folder(folder);
  }
  // The journal is removed last, so an interruption anywhere earlier leaves it for the next start;
  // if removal fails, false is returned and a rerun finds every move already done.
  fs::remove(bundle / kMovesJournal, error);
  sync_folder(bundle);
  return !error;
}

}  // namespace quindo::updates
