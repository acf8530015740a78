/*
 * Exercises choose_download_folder, which picks where downloads land: the XDG entry when it is an
 * absolute folder that exists or can be made, else ~/Downloads, and only when neither works a
 * per-user folder in the temporary directory. Each case builds a fresh Scratch tree, prepares home
 * and tmp, calls the chooser, and checks the path, the temporary flag, that a folder exists there,
 * and its permission bits. Folders the chooser made or took over must be 0700, while folders
 * already present keep their mode. Scratch deletes its tree when it goes out of scope, so cases
 * never see each other's leftovers.
 */
#include "navigation/download_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quindo::navigation {
namespace {

namespace fs = std::filesystem;

// Owns one disposable tree per case; root comes from mkdtemp, so it is unique and holds only the
// home and tmp subfolders made here.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/quindo-download-folder-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern holds the real folder name only after a
    // successful call.
    if (::mkdtemp(pattern) != nullptr) root = pattern;
    fs::create_directories(root / "home");
    fs::create_directories(root / "tmp");
  }
  ~Scratch() {
    // The error_code overload of remove_all reports failure instead of throwing, so cleanup cannot
    // throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
  fs::path home() const { return root / "home"; }
  fs::path tmp() const { return root / "tmp"; }
  // The name the chooser is expected to use in the temporary folder: a fixed prefix plus the
  // effective user id, e.g. uid 1000 gives tmp/quindo-downloads-1000, which lets a later call find
  // the same folder again.
  fs::path named_temporary() const {
    return tmp() / ("quindo-downloads-" + std::to_string(::geteuid()));
  }
};

// Uses lstat so a symlink reports its own mode rather than its target's; the 07777 mask drops the
// file-type bits, e.g. st_mode 040700 for a directory yields 0700.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Creates or truncates a regular file holding one byte, used to put a file where a folder is
// expected.
void touch(const fs::path& path) {
  std::ofstream(path) << "x";
}

TEST(DownloadFolder, TheUsersFolderFirstThenHomeDownloads) {
  // made means the chooser itself created the folder and so must have given it mode 0700.
  struct Case {
    const char* name;
    std::function<std::optional<fs::path>(const Scratch&)> prepare;  // gives the XDG entry
    std::string expected;                                            // relative to the scratch root
    bool made;  // created by the choice, private
  };
  // Only the first two cases end on the XDG entry; a missing parent, a regular file, a relative
  // path or no entry all fall back to home/Downloads, which is made when absent.
  const std::vector<Case> cases = {
      {"named folder exists",
       [](const Scratch& s) {
         fs::create_directories(s.home() / "Téléchargements");
         ::chmod((s.home() / "Téléchargements").c_str(), 0755);
         return s.home() / "Téléchargements";
       },
       "home/Téléchargements", false},
      {"named folder missing: made", [](const Scratch& s) { return s.home() / "Transferts"; },
       "home/Transferts", true},
      {"named folder on a missing drive: not made, ~/Downloads instead",
       [](const Scratch& s) { return s.root / "media" / "usb" / "Downloads"; }, "home/Downloads",
       true},
      {"named folder is a file",
       [](const Scratch& s) {
         // A regular file at the named path makes the entry unusable, so the chooser must leave it
         // and fall back.
         touch(s.home() / "notes");
         return s.home() / "notes";
       },
       "home/Downloads", true},
      {"named folder relative", [](const Scratch&) { return fs::path("Downloads"); },
       "home/Downloads", true},
      {"no entry, ~/Downloads missing: made",
       [](const Scratch&) { return std::optional<fs::path>(); }, "home/Downloads", true},
      {"no entry, ~/Downloads exists (left as it is)",
       [](const Scratch& s) {
         fs::create_directories(s.home() / "Downloads");
         ::chmod((s.home() / "Downloads").c_str(), 0755);
         return std::optional<fs::path>();
       },
       "home/Downloads", false},
      {"no entry, ~/Downloads is a link to a folder",
       [](const Scratch& s) {
         fs::create_directories(s.root / "elsewhere");
         // A symlink to a folder counts as an existing Downloads folder; its mode is not checked
         // below because lstat reports the link's own bits.
         fs::create_directory_symlink(s.root / "elsewhere", s.home() / "Downloads");
         return std::optional<fs::path>();
       },
       "home/Downloads", false},
  };
  for (const Case& c : cases) {
    Scratch s;
    // Preparation runs against this case's own Scratch so the chooser sees only what this case set
    // up.
    const auto xdg = c.prepare(s);
    const auto chosen = choose_download_folder(xdg, s.home(), s.tmp());
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(chosen->path, s.root / c.expected) << c.name;
    EXPECT_FALSE(chosen->temporary) << c.name;
    EXPECT_TRUE(fs::is_directory(chosen->path)) << c.name;
    // The preparations set 0755 on existing folders, so a mode still at 0755 shows the chooser did
    // not tighten a folder it did not create.
    if (c.made) {
      EXPECT_EQ(mode_of(chosen->path), 0700u) << c.name;
    } else if (!fs::is_symlink(chosen->path)) {
      EXPECT_EQ(mode_of(chosen->path), 0755u) << c.name << ": left as it was";
    }
    // Every case here settles on a home or XDG folder, so nothing may appear in the temporary
    // folder.
    EXPECT_TRUE(fs::is_empty(s.tmp())) << c.name << ": nothing made in the temporary folder";
  }
}

// Four isolated scenarios in which ~/Downloads cannot be used because a regular file sits there or
// home is empty.
TEST(DownloadFolder, TemporaryFolderOnlyWhenNoDownloadsFolderCanBeHad) {
  {
    Scratch s;
    touch(s.home() / "Downloads");  // a file where the folder would be
    const auto chosen = choose_download_folder(std::nullopt, s.home(), s.tmp());
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->temporary);
    // The fallback has a fixed per-user name, so the second call returns the same folder.
    EXPECT_EQ(chosen->path, s.named_temporary());
    EXPECT_EQ(mode_of(chosen->path), 0700u);
    // The next download finds the same folder again.
    const auto again = choose_download_folder(std::nullopt, s.home(), s.tmp());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, chosen->path);
  }
  {
    Scratch s;  // no home at all
    // An empty home path leaves only the per-user temporary folder as a candidate.
    const auto chosen = choose_download_folder(std::nullopt, "", s.tmp());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->path, s.named_temporary());
  }
  {
    Scratch s;  // our folder left open by an earlier run is closed again
    touch(s.home() / "Downloads");
    // An existing folder of our own under the expected name is reused, and its mode is narrowed
    // from 0777 back to 0700.
    fs::create_directory(s.named_temporary());
    ::chmod(s.named_temporary().c_str(), 0777);
    const auto chosen = choose_download_folder(std::nullopt, s.home(), s.tmp());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->path, s.named_temporary());
    EXPECT_EQ(mode_of(chosen->path), 0700u);
  }
  {
    Scratch s;  // nothing usable anywhere
    touch(s.home() / "Downloads");
    // With no usable home and a temporary folder that is missing or relative, the chooser returns
    // an empty optional.
    EXPECT_FALSE(choose_download_folder(std::nullopt, s.home(), s.root / "missing"));
    EXPECT_FALSE(choose_download_folder(std::nullopt, s.home(), "relative/tmp"));
  }
}

// Another user (or a link planted by one) holding our name in a shared temporary folder must
// not receive our files: a fresh private folder is made instead.
TEST(DownloadFolder, PlantedTemporaryNamesAreNotUsed) {
  // Three ways the expected temporary name can already be occupied: a symlink to another folder, a
  // regular file, and a folder owned by another user.
  const auto planted = std::vector<std::function<void(const Scratch&)>>{
      [](const Scratch& s) {
        fs::create_directories(s.root / "theirs");
        fs::create_directory_symlink(s.root / "theirs", s.named_temporary());
      },
      [](const Scratch& s) { touch(s.named_temporary()); },
      [](const Scratch& s) {
        fs::create_directory(s.named_temporary());
        // Reached only as root, given the skip in the loop, so the folder is handed to uid 65534.
        ASSERT_EQ(::chown(s.named_temporary().c_str(), ::geteuid() == 0 ? 65534 : 0, -1), 0);
      },
  };
  for (std::size_t i = 0; i < planted.size(); ++i) {
    Scratch s;
    if (i == 2 && ::geteuid() != 0) continue;  // only root can give a folder away
    touch(s.home() / "Downloads");
    planted[i](s);
    const auto chosen = choose_download_folder(std::nullopt, s.home(), s.tmp());
    ASSERT_TRUE(chosen) << i;
    EXPECT_TRUE(chosen->temporary) << i;
    // The chooser must make a different, fresh folder in the same tmp directory, with the same
    // prefix and mode 0700, instead of the occupied name.
    EXPECT_NE(chosen->path, s.named_temporary()) << i;
    EXPECT_EQ(chosen->path.parent_path(), s.tmp()) << i;
    EXPECT_TRUE(chosen->path.filename().string().starts_with("quindo-downloads-")) << i;
    EXPECT_EQ(mode_of(chosen->path), 0700u) << i;
    // Nothing may be written through the symlink: its target, when present, must stay empty.
    EXPECT_TRUE(!fs::exists(s.root / "theirs") || fs::is_empty(s.root / "theirs")) << i;
  }
}

}  // namespace
}  // namespace quindo::navigation
