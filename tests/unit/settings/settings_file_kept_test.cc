// A save replaces the content of the file the user has, not the file itself: a symbolic link
// stays a link, the mode and owner stay, and a file the user made read-only is not written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "temp_folder.h"

namespace quindo {
namespace {

namespace fs = std::filesystem;

// kOld and kNew differ in every field but the second, so a save that wrote only part of the data
// would show in the read-back.
const Settings kOld{"https://old.example", true, false, "fr", ""};
const Settings kNew{"https://new.example", true, true, "en", "https://office.example"};

// Sets the process umask for the scope and restores the previous one on exit, so a newly created
// file gets a predictable mode: 0666 masked by 022 gives 0644.
struct Umask {
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  mode_t previous_;
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits. lstat
  // reports on the path itself, without following a link.
  return info.st_mode & 07777;
}

// The names are sorted because directory_iterator yields them in no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsFileKept, SymbolicLinksAreWrittenThroughToTheirTarget) {
  Umask umask(022);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (in config) -> its text
    std::string target;                                      // under the folder's "dotfiles"
  };
  // A leading "@" marks link text that is made absolute by prefixing the temporary folder's path,
  // which is known only at run time.
  const std::vector<Case> cases = {
      {"relative link", {{"settings.json", "../dotfiles/quindo.json"}}, "quindo.json"},
      {"absolute link", {{"settings.json", "@/dotfiles/quindo.json"}}, "quindo.json"},
      {"chain of two links",
       {{"settings.json", "chained.json"}, {"chained.json", "../dotfiles/deep/q.json"}},
       "deep/q.json"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const fs::path config = folder / "config";
    const fs::path target = folder / "dotfiles" / c.target;
    fs::create_directories(config);
    fs::create_directories(target.parent_path());
    write_file(target, settings_to_json(kOld));
    ::chmod(target.c_str(), 0640);
    for (const auto& [link, text] : c.links) {
      const std::string resolved =
          text.starts_with("@") ? folder.path().string() + text.substr(1) : text;
      fs::create_symlink(resolved, config / link);
    }
    // Listed before the save so the later comparison catches any staged copy or replacement file
    // left beside the link.
    const auto links_before = names_in(config);

    ASSERT_TRUE(write_settings_file(config / "settings.json", kNew)) << c.name;
    EXPECT_TRUE(fs::is_symlink(config / "settings.json")) << c.name;
    EXPECT_EQ(names_in(config), links_before) << c.name << ": nothing new beside the link";
    EXPECT_EQ(read_file(target), settings_to_json(kNew)) << c.name;
    // The target keeps the 0640 set earlier rather than the umask's 0644, which shows its content
    // was replaced while the file itself stayed.
    EXPECT_EQ(mode_of(target), 0640u) << c.name;
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{target.filename()})
        << c.name << ": no staged copy left beside the target";
    EXPECT_EQ(load_settings(config / "settings.json"), kNew) << c.name;
  }
}

TEST(SettingsFileKept, DanglingLinkCreatesItsTargetAndLoopsFail) {
  TempFolder folder;
  fs::create_directories(folder / "dotfiles");
  // The link's target does not exist yet; the save has to create it at the path the link names,
  // relative to the link's own folder.
  fs::create_symlink("dotfiles/quindo.json", folder / "settings.json");
  ASSERT_TRUE(write_settings_file(folder / "settings.json", kNew));
  EXPECT_TRUE(fs::is_symlink(folder / "settings.json"));
  EXPECT_EQ(read_file(folder / "dotfiles" / "quindo.json"), settings_to_json(kNew));

  fs::create_symlink("loop-b", folder / "loop-a");
  fs::create_symlink("loop-a", folder / "loop-b");
  // Two links pointing at each other never resolve to a file, so the save fails and both links are
  // left as they are.
  EXPECT_FALSE(write_settings_file(folder / "loop-a", kNew));
  EXPECT_TRUE(fs::is_symlink(folder / "loop-a"));
  EXPECT_TRUE(fs::is_symlink(folder / "loop-b"));
}

TEST(SettingsFileKept, ModeAndOwnerSurviveTheReplacement) {
  Umask umask(022);  // a fresh file would get 0644
  // Every mode differs from 0644, so a file recreated under the umask would be caught. 0200 is
  // write-only, which shows the save needs no read permission.
  for (const mode_t mode : {0600u, 0640u, 0660u, 0604u, 0200u}) {
    TempFolder folder;
    const fs::path file = folder / "settings.json";
    write_file(file, settings_to_json(kOld));
    ::chmod(file.c_str(), mode);
    ASSERT_TRUE(write_settings_file(file, kNew)) << std::oct << mode;
    EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
    EXPECT_EQ(read_file(file), settings_to_json(kNew)) << std::oct << mode;
  }

  // Root saving a user's file (a root shell started the program in that user's session) leaves
  // the file with its user.
  if (::geteuid() == 0) {
    TempFolder folder;
    const fs::path file = folder / "settings.json";
    write_file(file, settings_to_json(kOld));
    // chown to another user needs root, hence the geteuid guard around this block.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(write_settings_file(file, kNew));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }

  // A new file takes the umask's choice.
  TempFolder folder;
  ASSERT_TRUE(write_settings_file(folder / "settings.json", kNew));
  // 0666 masked by the umask 022 gives 0644.
  EXPECT_EQ(mode_of(folder / "settings.json"), 0644u);
}

// Checked by mode bits: the tests run as root, for whom every file is writable.
TEST(SettingsFileKept, FileWithoutTheOwnersWritePermissionIsNotTouched) {
  // None of these modes has the owner's write bit 0200. 0464 and 0466 give write to group or
  // others, showing that only the owner's bit is consulted.
  for (const mode_t mode : {0444u, 0400u, 0000u, 0464u, 0466u}) {
    TempFolder folder;
    fs::create_directories(folder / "dotfiles");
    const fs::path file = folder / "settings.json";
    const fs::path target = folder / "dotfiles" / "quindo.json";
    write_file(file, settings_to_json(kOld));
    write_file(target, settings_to_json(kOld));
    fs::create_symlink("dotfiles/quindo.json", folder / "linked.json");
    // Each mode is tried once on the file directly and once through linked.json, so the refusal
    // also covers a link's target.
    for (const fs::path& p : {file, target}) {
      ::chmod(p.c_str(), mode);
      struct stat info {};
      ::stat(p.c_str(), &info);
      // The modification time and inode are recorded so that either a rewrite in place or a
      // replacement by rename would show, even with equal content.
      const timespec modified = info.st_mtim;
      const ino_t inode = info.st_ino;
      const fs::path saved = p == target ? folder / "linked.json" : p;

      EXPECT_FALSE(write_settings_file(saved, kNew)) << std::oct << mode << " " << saved;
      ASSERT_EQ(::stat(p.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
      EXPECT_EQ(info.st_ino, inode) << std::oct << mode << ": not replaced";
      EXPECT_EQ(info.st_mtim.tv_sec, modified.tv_sec);
      EXPECT_EQ(info.st_mtim.tv_nsec, modified.tv_nsec);
      ::chmod(p.c_str(), 0600);
      EXPECT_EQ(read_file(p), settings_to_json(kOld)) << std::oct << mode;
    }
    // Even after refused saves, no staged copy may be left in either folder.
    EXPECT_EQ(names_in(folder.path()),
              (std::vector<std::string>{"dotfiles", "linked.json", "settings.json"}));
    EXPECT_EQ(names_in(folder / "dotfiles"), std::vector<std::string>{"quindo.json"});
  }
}

}  // namespace
}  // namespace quindo
