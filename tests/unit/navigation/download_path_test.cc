/*
 * Tests the two naming steps of a download. safe_download_name turns a proposed name, or when that
 * is empty the address's last path segment, into one file name: control characters, separators and
 * reserved characters become underscores, and empty, white-space-only or folder-like names become
 * the fallback telechargement. choose_download_path then places that name in a folder and numbers
 * it when the name is taken. The fixture makes a real temporary folder per test and removes it
 * afterwards, so collisions are set up by touching files in it.
 */
#include "navigation/download_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace quindo::navigation {
namespace {

namespace fs = std::filesystem;

using namespace std::string_literals;

// One expected mapping from a proposed name and its address to the sanitised name.
struct NameCase {
  std::string proposed;
  std::string address;
  std::string name;
};

TEST(SafeDownloadName, CharacterRulesAndFallbacks) {
  // Its last segment is x.bin, so every case that uses it and does not end on x.bin shows that a
  // non-empty proposed name alone decides.
  const std::string kFile = "https://app.host.example/files/x.bin";
  // Rows built with the s suffix keep an embedded NUL that a plain char literal would cut off;
  // note that a lone tab yields _ while lone spaces yield the fallback.
  const NameCase cases[] = {
      {"rapport.pdf", kFile, "rapport.pdf"},
      {"R\xC3\xA9union \xC3\xA9quipe.pdf", kFile, "R\xC3\xA9union \xC3\xA9quipe.pdf"},
      {"a:b?c.txt", kFile, "a_b_c.txt"},
      {"a\tb\nc\r.txt", kFile, "a_b_c_.txt"},
      {"<>|\"*", kFile, "_____"},
      {"a\0b.txt"s, kFile, "a_b.txt"},
      {"del\x7F.txt", kFile, "del_.txt"},
      // C1 controls are code points, not bytes: U+0085 and U+009F go, U+00A0 stays.
      {"a\xC2\x85"
       "b\xC2\x9F"
       "c\xC2\xA0"
       "d",
       kFile,
       "a_b_c\xC2\xA0"
       "d"},
      // Invalid UTF-8 becomes U+FFFD; a lone 0x85 byte is not a control character.
      {"\xFFrapport\x85.pdf", kFile, "\xEF\xBF\xBDrapport\xEF\xBF\xBD.pdf"},
      // Path separators never survive.
      {"../../etc/passwd", kFile, ".._.._etc_passwd"},
      {"..\\..\\boot.ini", kFile, ".._.._boot.ini"},
      {"/etc/passwd", kFile, "_etc_passwd"},
      // White space alone is no name; around a name it stays.
      {"   ", kFile, "telechargement"},
      {" \xC2\xA0\xE3\x80\x80\xE2\x80\xA8", kFile, "telechargement"},
      {" rapport.pdf ", kFile, " rapport.pdf "},
      {"\t", kFile, "_"},
      // Folder names are no file names.
      {".", kFile, "telechargement"},
      {"..", kFile, "telechargement"},
      {"...", kFile, "..."},
      {".profile", kFile, ".profile"},
      // Without a proposed name, the address's last segment as written.
      {"", "https://app.host.example/files/Devis%20final.pdf", "Devis%20final.pdf"},
      {"", "https://h.example/a/r\xC3\xA9sum\xC3\xA9.pdf?x=1#f", "r%C3%A9sum%C3%A9.pdf"},
      {"", "https://h.example/dl/a:b*c", "a_b_c"},
      {"", "https://h.example/x/..%2F..%2Fetc", "..%2F..%2Fetc"},
      {"", "https://h.example/files/", "telechargement"},
      {"", "https://h.example", "telechargement"},
      {"", "blob:https://app.host.example/5f0c8a2e", "telechargement"},
      {"", "data:text/plain,bonjour", "telechargement"},
      {"", "not an address", "telechargement"},
      {"", "", "telechargement"},
      // A proposed name of spaces is not empty, so the address is not consulted.
      {"   ", "https://h.example/rapport.pdf", "telechargement"},
  };
  for (const auto& c : cases) {
    // Both inputs are traced because many rows share the same expected fallback.
    SCOPED_TRACE("proposed=" + c.proposed + " address=" + c.address);
    EXPECT_EQ(safe_download_name(c.proposed, c.address), c.name);
  }
}

// Each test gets its own empty folder; folder_ is the directory passed to choose_download_path.
class ChooseDownloadPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs a writable buffer ending in XXXXXX; pattern.data() provides it, and the call
    // replaces the Xs with the folder's unique name.
    std::string pattern = (fs::temp_directory_path() / "quindo-downloads-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }
  // The address defaults to empty, so only the proposed name feeds the naming.
  std::optional<fs::path> choose(std::string_view proposed, std::string_view address = "") {
    return choose_download_path(folder_, proposed, address);
  }

  fs::path folder_;
};

TEST_F(ChooseDownloadPath, FreeNameIsKept) {
  EXPECT_EQ(choose("rapport.pdf"), folder_ / "rapport.pdf");
  EXPECT_EQ(choose("", "https://app.host.example/files/Devis%20final.pdf"),
            folder_ / "Devis%20final.pdf");
}

// The number goes before the last extension and takes the lowest free number, so with rapport
// (2).pdf present (1) is used; names without an extension or starting with a dot get the suffix at
// the end, and a trailing dot stays after the number.
TEST_F(ChooseDownloadPath, TakenNamesAreNumbered) {
  struct Case {
    std::vector<std::string> existing;
    std::string proposed;
    std::string chosen;
  } cases[] = {
      {{"rapport.pdf"}, "rapport.pdf", "rapport (1).pdf"},
      {{"rapport.pdf", "rapport (1).pdf"}, "rapport.pdf", "rapport (2).pdf"},
      {{"rapport.pdf", "rapport (2).pdf"}, "rapport.pdf", "rapport (1).pdf"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
      {{".profile"}, ".profile", ".profile (1)"},
      {{"README"}, "README", "README (1)"},
      {{"a."}, "a.", "a (1)."},
      {{"telechargement"}, "   ", "telechargement (1)"},
      {{"telechargement"}, "..", "telechargement (1)"},
      {{"a_b.txt"}, "a:b.txt", "a_b (1).txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposed + " -> " + c.chosen);
    // All rows share one fixture folder, so each row's files are removed again after its check.
    for (const auto& name : c.existing) touch(name);
    EXPECT_EQ(choose(c.proposed), folder_ / c.chosen);
    for (const auto& name : c.existing) fs::remove(folder_ / name);
  }
}

TEST_F(ChooseDownloadPath, FoldersAndDanglingLinksCountAsTaken) {
  // Anything present at a name, including a folder or a link to a missing target, makes the name
  // taken, so the plain name and (1) are skipped and (2) is chosen.
  fs::create_directory(folder_ / "rapport.pdf");
  // Writing through a dangling link would create a file wherever it points.
  fs::create_symlink(folder_ / "elsewhere" / "target", folder_ / "rapport (1).pdf");
  EXPECT_EQ(choose("rapport.pdf"), folder_ / "rapport (2).pdf");
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere"));
}

TEST_F(ChooseDownloadPath, NeverOverwritesWhenEveryNameIsTaken) {
  touch("rapport.pdf");
  // Numbering stops at 999: once rapport.pdf and (1) through (999) exist, the chooser returns
  // nullopt rather than trying (1000) or reusing a name.
  for (int n = 1; n <= 998; ++n) touch("rapport (" + std::to_string(n) + ").pdf");
  EXPECT_EQ(choose("rapport.pdf"), folder_ / "rapport (999).pdf");
  touch("rapport (999).pdf");
  EXPECT_EQ(choose("rapport.pdf"), std::nullopt);
  EXPECT_FALSE(fs::exists(folder_ / "rapport (1000).pdf"));
}

// Whatever the name, and with an address whose last segment holds encoded slashes, the result must
// be a single entry directly inside folder_ that is neither . nor ..
TEST_F(ChooseDownloadPath, HostileNamesStayInsideTheFolder) {
  const std::string hostile[] = {
      "../escape.txt",
      "../../../../tmp/escape",
      "/etc/passwd",
      "..",
      ".",
      "",
      "..\\..\\escape",
      "a/../../b",
      "./..",
      "sub/../..",
      "\0../x"s,
      "\xC0\xAF..\xC0\xAF"
      "x",
      std::string(300, '/'),
  };
  // sub exists so that names such as sub/../.. meet a real folder.
  fs::create_directory(folder_ / "sub");
  for (const auto& name : hostile) {
    SCOPED_TRACE(name);
    const std::optional<fs::path> chosen = choose(name, "https://h.example/x/..%2F..%2Fy");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->parent_path(), folder_);
    const std::string file = chosen->filename().string();
    EXPECT_NE(file, ".");
    EXPECT_NE(file, "..");
    EXPECT_EQ(file.find('/'), std::string::npos);
  }
}

TEST_F(ChooseDownloadPath, OverlongNameIsKeptWithoutThrowing) {
  // Too long for the file system: the status question fails, the name is handed back unchanged,
  // and creating the file fails later with the failure notification.
  const std::string name(5000, 'a');
  std::optional<fs::path> chosen;
  EXPECT_NO_THROW(chosen = choose(name + ".pdf"));
  EXPECT_EQ(chosen, folder_ / (name + ".pdf"));
}

TEST_F(ChooseDownloadPath, MissingFolderStillGivesAPath) {
  const fs::path missing = folder_ / "absent";
  // The folder's existence is not checked: a missing folder has no taken names, so the name is
  // joined unchanged.
  EXPECT_EQ(choose_download_path(missing, "rapport.pdf", ""), missing / "rapport.pdf");
}

}  // namespace
}  // namespace quindo::navigation
