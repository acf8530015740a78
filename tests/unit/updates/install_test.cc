/*
 * Tests installing a signed package over a bundle folder, and the start-time steps that follow.
 * install_package either refuses with a result and no change, or swaps the new bundle in and keeps
 * the previous one beside it. settle_bundle runs at each start: it finishes interrupted moves,
 * brings the previous bundle back after a start that never confirmed, and removes leftover staging
 * folders. confirm_bundle then drops the previous bundle. Each fixture test starts from a fake
 * bundle and a snapshot of the whole temporary tree, so refusals and reverts can be shown to leave
 * every path and text as it was.
 */
#include "updates/package_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "test_support.h"
#include "updates/bundle_moves.h"
#include "updates/package_unpack.h"

namespace quindo::updates {
namespace {

namespace fs = std::filesystem;
using testing::make_tar;
using testing::read_text;
using testing::TarEntry;

// Every path under `root`, relative, with the text of regular files: a snapshot to compare.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are relative paths, so two snapshots of the same root compare equal whatever the
  // temporary folder is called. Modes are not recorded.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string key = fs::relative(e.path(), root).string();
    // Symlinks are tested first because is_regular_file follows links, which would record a link
    // as its target's text. Recording the link's target text makes a retargeted link show up as a
    // change.
    if (e.is_symlink()) {
      out[key] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[key] = read_text(e.path());
    } else {
      out[key] = "<dir>";
    }
  }
  return out;
}

class InstallTest : public ::testing::Test {
 protected:
  // Keys are made once per suite, in a folder outside each test's tree.
  static void SetUpTestSuite() {
    keys_dir_ = new testing::TempDir();
    key_ = new testing::SigningKey(testing::make_signing_key(keys_dir_->path(), "release"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete keys_dir_;
  }

  // dir_ is a per-test member, so every test rebuilds this layout in a fresh folder. before_ is
  // taken after the last write, so it includes the marker file and the old program.
  void SetUp() override {
    parent_ = dir_.path() / "apps";
    bundle_ = parent_ / "quindo";
    fs::create_directories(bundle_ / "bin");
    fs::create_directories(bundle_ / "share");
    testing::write_bytes(bundle_ / "bin" / "quindo", "old program");
    fs::permissions(bundle_ / "bin" / "quindo", fs::perms(0755));
    testing::write_bytes(bundle_ / "share" / "old-only.txt", "old");
    testing::write_bytes(bundle_ / ".quindo-bundle", "");
    before_ = snapshot(dir_.path());
  }

  // Signs the package like a release and installs it over the fake bundle, whose programs are
  // scripts: `runs` stands for the check that the program starts here.
  InstallOutcome install_with(const std::vector<std::uint8_t>& package, bool runs = true,
                              bool exchange = true) {
    // The package file and its signature are written under the keys folder, not dir_, so they
    // never appear in snapshots of dir_.
    const fs::path file = keys_dir_->path() / "package.tar.gz";
    testing::write_bytes(file, package);
    UpdateInfo info;
    info.version = "1.1.0";
    info.signature = testing::sign_file(*key_, file);
    InstallOptions options;
    // The hook starts nothing. It records each request as file name plus version, for example
    // "quindo 1.1.0", and returns runs.
    options.program_runs = [runs, this](const fs::path& program, std::string_view version) {
      checked_.push_back(program.filename().string() + " " + std::string(version));
      return runs;
    };
    // Setting this to false selects the path where entries move in one by one instead of the
    // folders being exchanged at once.
    options.exchange_folders = exchange;
    return install_package(bundle_, package, info, key_->public_key, options);
  }
  InstallResult install(const std::vector<std::uint8_t>& package) {
    return install_with(package).result;
  }

  // Returns the sorted names directly in the bundle's parent. A name starting with ".quindo.old-"
  // sorts before "quindo" because '.' precedes letters, so the previous bundle is at index 0.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(parent_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Filled by program_runs in the order the checks were made. It is fresh for each test.
  std::vector<std::string> checked_;

  static inline testing::TempDir* keys_dir_ = nullptr;
  static inline testing::SigningKey* key_ = nullptr;
  testing::TempDir dir_;
  fs::path parent_;
  fs::path bundle_;
  std::map<std::string, std::string> before_;
};

TEST_F(InstallTest, SwapsTheNewBundleInAndKeepsThePreviousUntilAStartCompletes) {
  const InstallOutcome outcome = install_with(testing::make_bundle_package("v1.1.0"));
  ASSERT_EQ(outcome.result, InstallResult::Installed);
  EXPECT_EQ(checked_, std::vector<std::string>{"quindo 1.1.0"});
  EXPECT_EQ(read_text(bundle_ / "bin" / "quindo"), "#!/bin/sh\necho v1.1.0\n");
  EXPECT_EQ(read_text(bundle_ / "share" / "current.txt"), "v1.1.0");  // through its symlink
  EXPECT_FALSE(fs::exists(bundle_ / "share" / "old-only.txt"));
  // Both the bundle folder's own mode and the program's execute bit are checked, not only the
  // contents.
  struct stat info {};
  ASSERT_EQ(stat(bundle_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((bundle_ / "bin" / "quindo").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  // The marker moves from "installed" to "started" at the first settle_bundle, and is removed by
  // confirm_bundle.
  EXPECT_EQ(read_text(bundle_ / ".quindo-unconfirmed"), "installed");
  // The previous bundle waits beside it, whole, until the new version has started once.
  ASSERT_EQ(beside().size(), 2u);
  EXPECT_TRUE(beside()[0].starts_with(".quindo.old-")) << beside()[0];
  EXPECT_EQ(outcome.previous, parent_ / beside()[0]);
  EXPECT_EQ(read_text(outcome.previous / "bin" / "quindo"), "old program");

  EXPECT_EQ(settle_bundle(bundle_), StartAction::Continue);  // the new version's first start
  EXPECT_EQ(read_text(bundle_ / ".quindo-unconfirmed"), "started");
  EXPECT_EQ(beside().size(), 2u);
  confirm_bundle(bundle_);  // ...completes
  EXPECT_EQ(beside(), std::vector<std::string>{"quindo"});
  EXPECT_FALSE(fs::exists(bundle_ / ".quindo-unconfirmed"));
  EXPECT_EQ(read_text(bundle_ / "bin" / "quindo"), "#!/bin/sh\necho v1.1.0\n");
  // After confirmation there is no marker left, so a later start leaves the new program in place.
  EXPECT_EQ(settle_bundle(bundle_), StartAction::Continue);
  EXPECT_EQ(read_text(bundle_ / "bin" / "quindo"), "#!/bin/sh\necho v1.1.0\n");
}

TEST_F(InstallTest, WithoutAnAtomicExchangeTheEntriesMoveInOneByOne) {
  const InstallOutcome outcome =
      install_with(testing::make_bundle_package("v1.1.0"), true, /*exchange=*/false);
  ASSERT_EQ(outcome.result, InstallResult::Installed);
  EXPECT_EQ(read_text(bundle_ / "bin" / "quindo"), "#!/bin/sh\necho v1.1.0\n");
  EXPECT_EQ(read_text(bundle_ / "share" / "current.txt"), "v1.1.0");
  EXPECT_FALSE(fs::exists(bundle_ / "share" / "old-only.txt"));
  // No moves record remains once every entry is in place.
  EXPECT_FALSE(fs::exists(bundle_ / ".quindo-moves"));
  EXPECT_EQ(read_text(bundle_ / ".quindo-unconfirmed"), "installed");
  // The previous bundle is whole beside it.
  EXPECT_EQ(read_text(outcome.previous / "bin" / "quindo"), "old program");
  EXPECT_EQ(read_text(outcome.previous / "share" / "old-only.txt"), "old");
  EXPECT_TRUE(fs::exists(outcome.previous / ".quindo-bundle"));
  EXPECT_EQ(beside().size(), 2u);
  EXPECT_EQ(settle_bundle(bundle_), StartAction::Continue);
  confirm_bundle(bundle_);
  EXPECT_EQ(beside(), std::vector<std::string>{"quindo"});
}

TEST_F(InstallTest, MovesInterruptedByAKillAreFinishedAtTheNextStart) {
  // These names follow the staging and previous-bundle patterns that settle_bundle looks for
  // beside the bundle.
  const fs::path staged = parent_ / ".quindo.new-a1b2c3";
  const fs::path previous = parent_ / ".quindo.old-d4e5f6";
  fs::create_directories(staged);
  fs::create_directories(previous);
  ASSERT_TRUE(unpack_package(testing::make_bundle_package("v1.1.0"), staged));
  // Once the moves are begun, the test makes one move by hand and stops, as an installer killed at
  // that point would.
  ASSERT_TRUE(begin_bundle_moves(bundle_, staged, previous));
  // Killed after the first move: share/ is aside, the new one not yet in.
  fs::rename(bundle_ / "share", previous / "share");
  EXPECT_EQ(read_text(bundle_ / "bin" / "quindo"), "old program");  // still starts

  // RunInstalled tells the caller to start the now complete new program rather than carry on in
  // the old process. The settle that follows is that program's own start, and by its end nothing
  // is left beside the bundle.
  EXPECT_EQ(settle_bundle(bundle_), StartAction::RunInstalled);
  EXPECT_EQ(read_text(bundle_ / "bin" / "quindo"), "#!/bin/sh\necho v1.1.0\n");
  EXPECT_EQ(read_text(bundle_ / "share" / "current.txt"), "v1.1.0");
  EXPECT_EQ(read_text(previous / "bin" / "quindo"), "old program");
  EXPECT_EQ(settle_bundle(bundle_), StartAction::Continue);  // the new program's start
  EXPECT_EQ(beside(), std::vector<std::string>{"quindo"});
}

TEST_F(InstallTest, AStartThatNeverCompletesBringsThePreviousBundleBack) {
  ASSERT_EQ(install(testing::make_bundle_package("v1.1.0")), InstallResult::Installed);
  // This start leaves the marker at "started" without confirming. The next settle therefore sees a
  // start that never completed, restores the old bundle and returns RunPrevious. After that, a
  // further settle has nothing left to do.
  EXPECT_EQ(settle_bundle(bundle_), StartAction::Continue);  // first start: killed in its setup
  EXPECT_EQ(settle_bundle(bundle_), StartAction::RunPrevious);
  EXPECT_EQ(snapshot(dir_.path()), before_);
  EXPECT_EQ(settle_bundle(bundle_), StartAction::Continue);
  EXPECT_EQ(snapshot(dir_.path()), before_);
}

TEST_F(InstallTest, RevertAfterAFailedRestartPutsThePreviousBundleBack) {
  const InstallOutcome outcome = install_with(testing::make_bundle_package("v1.1.0"));
  ASSERT_EQ(outcome.result, InstallResult::Installed);
  // revert_install takes the previous folder reported in the outcome and restores the tree
  // exactly.
  EXPECT_TRUE(revert_install(bundle_, outcome.previous));
  EXPECT_EQ(snapshot(dir_.path()), before_);
}

TEST_F(InstallTest, LeftoversOfInterruptedInstallsGoAtTheNextStart) {
  // A staging folder half unpacked, a whole staged bundle, an empty placeholder, and files of the
  // user's own that only look alike.
  fs::create_directories(parent_ / ".quindo.new-a1b2c3" / "share");
  testing::write_bytes(parent_ / ".quindo.new-a1b2c3" / "share" / "x", "partial");
  // A full copy of the bundle carrying an unconfirmed marker is still only a staging leftover,
  // because of where it sits and what it is named.
  fs::copy(bundle_, parent_ / ".quindo.new-d4e5f6", fs::copy_options::recursive);
  testing::write_bytes(parent_ / ".quindo.new-d4e5f6" / ".quindo-unconfirmed", "installed");
  fs::create_directories(parent_ / ".quindo.old-g7h8i9");
  // ".quindo-notes.txt" shares the ".quindo" prefix but neither ".quindo.new-" nor ".quindo.old-".
  // "quindo.old" lacks the leading dot. Both are expected to survive.
  testing::write_bytes(parent_ / ".quindo-notes.txt", "mine");
  fs::create_directories(parent_ / "quindo.old");
  EXPECT_EQ(settle_bundle(bundle_), StartAction::Continue);
  EXPECT_EQ(beside(), (std::vector<std::string>{".quindo-notes.txt", "quindo", "quindo.old"}));
  EXPECT_EQ(read_text(bundle_ / "bin" / "quindo"), "old program");
}

// program_runs returning false is answered with CannotRun, and the tree still matches before_, so
// the check comes before the swap.
TEST_F(InstallTest, AProgramThatCannotRunHereIsRefusedBeforeAnyChange) {
  EXPECT_EQ(install_with(testing::make_bundle_package("v1.1.0"), false).result,
            InstallResult::CannotRun);
  EXPECT_EQ(snapshot(dir_.path()), before_);
}

// Each case adds the marker and a valid program unless that case is about them, so the package is
// refused only for the entry the case is named after. For example, staging sits in apps/ under
// dir_, so "../../outside.txt" from there would land in dir_ and show up in the snapshot.
TEST_F(InstallTest, RefusedPackagesLeaveEverythingAsItWas) {
  const std::string outside = (dir_.path() / "outside.txt").string();
  const std::string program = "#!/bin/sh\n";
  const TarEntry marker{TarEntry::File, ".quindo-bundle", ""};
  const TarEntry good_program{TarEntry::File, "bin/quindo", program, 0755};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> package;
  } cases[] = {
      {"dot-dot", make_tar({marker, good_program, {TarEntry::File, "../../outside.txt", "x"}})},
      {"dot-dot inside",
       make_tar({marker, good_program, {TarEntry::File, "bin/../../x.txt", "x"}})},
      {"absolute", make_tar({marker, good_program, {TarEntry::File, outside, "x"}})},
      {"symlink out, then a write through it", make_tar({marker,
                                                         good_program,
                                                         {TarEntry::Symlink, "up", "../.."},
                                                         {TarEntry::File, "up/outside.txt", "x"}})},
      {"absolute symlink",
       make_tar({marker, good_program, {TarEntry::Symlink, "abs", dir_.path()}})},
      {"write through a symlink inside", make_tar({marker,
                                                   good_program,
                                                   {TarEntry::Dir, "lib", "", 0755},
                                                   {TarEntry::Symlink, "share", "lib"},
                                                   {TarEntry::File, "share/x.txt", "x"}})},
      {"hard link out",
       make_tar({marker, good_program, {TarEntry::Hardlink, "h", "../../outside.txt"}})},
      {"hard link absolute",
       make_tar({marker, good_program, {TarEntry::Hardlink, "h", "/etc/hostname"}})},
      {"device", make_tar({marker, good_program, {TarEntry::CharDevice, "null", ""}})},
      {"fifo", make_tar({marker, good_program, {TarEntry::Fifo, "pipe", ""}})},
      {"not gzip", make_tar({marker, good_program}, false)},
      {"no program", make_tar({marker, {TarEntry::File, "share/x.txt", "x"}})},
      {"no marker", make_tar({good_program})},
      {"program not executable", make_tar({marker, {TarEntry::File, "bin/quindo", program, 0644}})},
      {"program is a directory", make_tar({marker, {TarEntry::Dir, "bin/quindo", "", 0755}})},
      {"program is a symlink", make_tar({marker,
                                         {TarEntry::File, "bin/real", program, 0755},
                                         {TarEntry::Symlink, "bin/quindo", "real"}})},
      {"empty archive", make_tar({})},
      {"not an archive", std::vector<std::uint8_t>(1000, 0x42)},
  };
  // The whole tree, including anything staged beside the bundle, must equal before_ after every
  // refusal.
  for (auto& c : cases) {
    EXPECT_EQ(install(c.package), InstallResult::BadPackage) << c.what;
    EXPECT_EQ(snapshot(dir_.path()), before_) << c.what;
  }
  // Halving a valid compressed archive cuts it mid-stream, which must also be refused without a
  // change.
  auto truncated = testing::make_bundle_package("v1.1.0");
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(install(truncated), InstallResult::BadPackage);
  EXPECT_EQ(snapshot(dir_.path()), before_);
}

TEST_F(InstallTest, ChecksTheSignatureAgainBeforeTouchingTheDisk) {
  const auto package = testing::make_bundle_package("v1.1.0");
  const fs::path file = keys_dir_->path() / "signed.tar.gz";
  testing::write_bytes(file, package);
  UpdateInfo info;
  info.version = "1.1.0";
  info.signature = testing::sign_file(*key_, file);
  auto changed = package;
  // Flipping the lowest bit of the middle byte makes the bytes differ from what was signed.
  changed[changed.size() / 2] ^= 1;
  EXPECT_EQ(install_package(bundle_, changed, info, key_->public_key).result,
            InstallResult::SignatureInvalid);
  info.version = "1.2.0";  // still signed without a version field: accepted...
  // This folder does not exist, and the install must not create it, as the snapshot check below
  // shows.
  EXPECT_EQ(install_package(dir_.path() / "missing", package, info, key_->public_key).result,
            InstallResult::NotABundle);  // ...but there is no bundle there
  EXPECT_EQ(snapshot(dir_.path()), before_);
}

TEST_F(InstallTest, UnwritableParentFailsWithoutChanges) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "running as root: permission bits do not stop root from writing";
  }
  // With mode 0555 nothing can be created in the bundle's parent. Write access is restored
  // afterwards so the temporary tree can be removed.
  fs::permissions(parent_, fs::perms(0555));
  EXPECT_EQ(install(testing::make_bundle_package("v1.1.0")), InstallResult::NotWritable);
  fs::permissions(parent_, fs::perms(0755));
  EXPECT_EQ(snapshot(dir_.path()), before_);
}

// Accepts a leading "./", a hard link whose target is written with "./", and a symlink whose ".."
// stays inside the package root. lib/ is never listed as an entry, so its folder has to be made
// for lib/up.txt.
TEST(UnpackPackage, AcceptsNamesWithAndWithoutDotSlashAndInsideLinks) {
  testing::TempDir dir;
  const auto package = make_tar({
      {TarEntry::File, "bin/quindo", "p", 0755},
      {TarEntry::File, ".quindo-bundle", ""},
      {TarEntry::File, "./share/a.txt", "a"},
      {TarEntry::Symlink, "share/b.txt", "a.txt"},
      {TarEntry::Hardlink, "share/c.txt", "./share/a.txt"},
      {TarEntry::Symlink, "lib/up.txt", "../share/a.txt"},
  });
  ASSERT_TRUE(unpack_package(package, dir.path()));
  EXPECT_EQ(read_text(dir.path() / "share" / "b.txt"), "a");
  EXPECT_EQ(read_text(dir.path() / "share" / "c.txt"), "a");
  EXPECT_EQ(read_text(dir.path() / "lib" / "up.txt"), "a");
}

// bundle_dir_of yields the bundle only for a path ending in bin/quindo whose folder two levels up
// holds the marker, and "." components are tolerated. The negatives cover the wrong file name,
// wrong folder, a trailing slash, a relative path, and folders without the marker.
TEST(BundleDir, OnlyForBinQuindoOfAMarkedBundle) {
  testing::TempDir dir;
  const fs::path bundle = dir.path() / "quindo";
  fs::create_directories(bundle / "bin");
  testing::write_bytes(bundle / ".quindo-bundle", "");
  EXPECT_EQ(bundle_dir_of(bundle / "bin" / "quindo"), bundle);
  EXPECT_EQ(bundle_dir_of(bundle / "." / "bin" / "quindo"), bundle);
  const std::string b = bundle.string();
  for (const std::string& exe : {b + "/quindo", b + "/bin/quindo-bin", b + "/sbin/quindo",
                                 b + "/bin/", std::string("bin/quindo"), std::string("/bin/quindo"),
                                 std::string("/usr/bin/quindo")}) {  // a shared prefix: no marker
    EXPECT_FALSE(bundle_dir_of(exe)) << exe;
  }
}

}  // namespace
}  // namespace quindo::updates
