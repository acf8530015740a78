/*
 * Checks how settings are read, turned into text and saved. load_settings is all-or-nothing: a
 * file that is malformed, too large, not a regular file or holding a wrongly typed member yields
 * the defaults. A refused server address alone is replaced by the default, and the other members
 * are kept. settings_to_json writes a fixed layout, and write_settings_file stages the text beside
 * the target and then moves it into place. When the folder forbids new files, write_settings_file
 * rewrites the file in place instead.
 */
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "settings/file_replace.h"
#include "settings/settings.h"
#include "temp_folder.h"

namespace quindo {
namespace {

// The default server as a std::string, so cases can compare with it and assign it directly; it is
// expected wherever an address is refused.
const std::string kDefault(config::kDefaultServer);

// What load_settings returns for any rejected file: a value-initialised Settings whose only
// non-empty member is the default server.
Settings defaults() {
  Settings settings;
  settings.server = kDefault;
  return settings;
}

TEST(LoadSettings, FaultyOrMissingFilesGiveTheDefaults) {
  TempFolder folder;
  const auto file = folder / "settings.json";
  const std::string valid_rest = R"(,"lang":"en","editor":"https://office.example"})";
  struct Case {
    const char* name;
    std::string content;
  };
  // Each case is rejected as a whole even though its server member is valid: a null or wrongly
  // typed member, a duplicate key, a stray byte after the object, a cut-off object or no content
  // at all.
  const std::vector<Case> cases = {
      {"lang null, other members valid", R"({"server":"https://a.example","lang":null})"},
      {"close_notice_shown as string",
       R"({"server":"https://a.example","close_notice_shown":"true"})"},
      {"lang twice", R"({"server":"https://a.example","lang":"en","lang":"fr"})"},
      {"invalid UTF-8 outside any text", "{\"server\":\"https://a.example\"}\xFF"},
      {"truncated", R"({"server":"https://a.example")"},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    // write_file truncates, so each case fully replaces the previous one.
    write_file(file, c.content);
    EXPECT_EQ(load_settings(file), defaults()) << c.name;
  }

  std::filesystem::remove(file);
  EXPECT_EQ(load_settings(file), defaults()) << "missing file";

  // A directory at the path cannot be read as a file, and the defaults must come back rather than
  // an error.
  std::filesystem::create_directory(file);
  EXPECT_EQ(load_settings(file), defaults()) << "a folder in the file's place";
  std::filesystem::remove(file);

  // Opening a FIFO for reading blocks until a writer appears, so this check only finishes if
  // load_settings does not wait on such a file.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(load_settings(file), defaults()) << "a FIFO (no writer) in the file's place";
  std::filesystem::remove(file);

  // A parent folder that does not exist is handled like a missing file.
  EXPECT_EQ(load_settings(folder / "missing-folder" / "settings.json"), defaults());
}

TEST(LoadSettings, FilesBeyondTheSizeCapAreIgnored) {
  TempFolder folder;
  const auto file = folder / "settings.json";
  const std::string head = R"({"server":"https://a.example","lang":"en","pad":")";
  const std::string tail = "\"}";
  // fill makes head plus padding plus tail exactly kMaxSettingsFileSize bytes; one more padding
  // byte puts the file one byte over the cap.
  const std::size_t fill = kMaxSettingsFileSize - head.size() - tail.size();

  write_file(file, head + std::string(fill, 'a') + tail);  // exactly at the cap
  // At the cap the file is read normally and the unknown "pad" member is skipped; the aggregate
  // order is server, autostart_initialized, close_notice_shown, lang, editor.
  EXPECT_EQ(load_settings(file), (Settings{"https://a.example", false, false, "en", ""}));

  write_file(file, head + std::string(fill + 1, 'a') + tail);
  // One byte over the cap, the whole file is ignored even though its JSON is valid.
  EXPECT_EQ(load_settings(file), defaults());
}

TEST(LoadSettings, ServerAddressRulesDecideWhatIsKept) {
  TempFolder folder;
  const auto file = folder / "settings.json";
  struct Case {
    std::string stored;
    std::string expected;
  };
  // Per these cases, plain http is kept for localhost but refused for other hosts, and any query
  // string is refused.
  const std::vector<Case> cases = {
      // Accepted texts stay exactly as written; users of the address normalise them.
      {"  Host.Example/ ", "  Host.Example/ "},
      {"https://host.example:8443/quindo/", "https://host.example:8443/quindo/"},
      {"http://localhost:8090", "http://localhost:8090"},
      // Refused texts give way to the default.
      {"", kDefault},
      {"   ", kDefault},
      {"http://host.example", kDefault},
      {"ftp://host.example", kDefault},
      {"https://host.example/?a=1", kDefault},
  };
  for (const Case& c : cases) {
    // dump() turns each stored text into a JSON string literal, so spaces and quotes survive; lang
    // is added to show that a refused address does not reject the rest of the file.
    write_file(file, R"({"server":)" + nlohmann::json(c.stored).dump() + R"(,"lang":"fr"})");
    const Settings loaded = load_settings(file);
    EXPECT_EQ(loaded.server, c.expected) << c.stored;
    EXPECT_EQ(loaded.lang, "fr") << c.stored;
  }
}

TEST(SettingsToJson, FixedSevenLineLayout) {
  // A default Settings still prints every member, in this order, two-space indented, with no
  // newline after the closing brace.
  EXPECT_EQ(settings_to_json(Settings{}),
            "{\n"
            "  \"server\": \"\",\n"
            "  \"autostart_initialized\": false,\n"
            "  \"close_notice_shown\": false,\n"
            "  \"lang\": \"\",\n"
            "  \"editor\": \"\"\n"
            "}");
  // The editor text mixes multi-byte UTF-8, a quote, a backslash, a slash, control bytes, 0x7F and
  // a three-byte sequence.
  const Settings values{"https://host.example/a/b", true, false, "en",
                        "\xC3\xA9 \"q\" \\ / \n\t\x01\x1f\x7f \xE2\x80\xA8"};
  EXPECT_EQ(settings_to_json(values),
            "{\n"
            "  \"server\": \"https://host.example/a/b\",\n"
            "  \"autostart_initialized\": true,\n"
            "  \"close_notice_shown\": false,\n"
            "  \"lang\": \"en\",\n"
            "  \"editor\": \"\xC3\xA9 \\\"q\\\" \\\\ / \\n\\t\\u0001\\u001f\x7f \xE2\x80\xA8\"\n"
            "}");
}

TEST(WriteSettingsFile, WritesTheLayoutAndReadsBackTheSameValues) {
  TempFolder folder;
  // Neither deeper nor com.example exists yet, so the write must create the missing folders first.
  const auto file = folder / "deeper" / "com.example" / "settings.json";  // folders created
  const Settings values{"  Host.Example/ ", true, true, "fr", "\xC3\xA9\"\\\x02"};
  ASSERT_TRUE(write_settings_file(file, values));
  EXPECT_EQ(read_file(file), settings_to_json(values));
  // Reading back gives the same values, including the spaces and case of the server text, because
  // an accepted address is stored as written.
  EXPECT_EQ(load_settings(file), values);

  // A shorter content replaces a longer one entirely.
  ASSERT_TRUE(write_settings_file(file, Settings{}));
  EXPECT_EQ(read_file(file), settings_to_json(Settings{}));
  // Only the new top folder sits in the temp folder, and the settings folder holds just the file,
  // so the staged copy did not stay behind.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"deeper"});
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"settings.json"}) << "no temporary file left";
}

TEST(WriteSettingsFile, LoadThenSaveKeepsTheTextsAsReadAndDropsUnknownMembers) {
  TempFolder folder;
  const auto file = folder / "settings.json";
  // Keys are case-sensitive: "Server" is an unknown member, skipped on load and absent after the
  // save.
  write_file(file, R"({"Server":"https://other.example","editor":"https://office.example/path/",)"
                   R"("server":"  Host.Example/ ","lang":"de"})");
  ASSERT_TRUE(write_settings_file(file, load_settings(file)));
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"server\": \"  Host.Example/ \",\n"
            "  \"autostart_initialized\": false,\n"
            "  \"close_notice_shown\": false,\n"
            "  \"lang\": \"de\",\n"
            "  \"editor\": \"https://office.example/path/\"\n"
            "}");

  // A refused server address gives way to the default at the next save; the rest is kept.
  write_file(file, R"({"server":"http://host.example","lang":"en"})");
  ASSERT_TRUE(write_settings_file(file, load_settings(file)));
  Settings expected = defaults();
  expected.lang = "en";
  EXPECT_EQ(read_file(file), settings_to_json(expected));

  // A rejected file is replaced by the defaults, with the default server.
  write_file(file, R"({"server":"https://host.example","lang":"en","lang":"en"})");
  // A duplicate key rejects the file even when both values agree, so the save writes the defaults.
  ASSERT_TRUE(write_settings_file(file, load_settings(file)));
  EXPECT_EQ(read_file(file), settings_to_json(defaults()));
}

TEST(WriteSettingsFile, FailsCleanlyWhenTheFolderCannotExist) {
  TempFolder folder;
  // A regular file where a parent folder should be makes folder creation impossible.
  write_file(folder / "plain-file", "x");
  EXPECT_FALSE(write_settings_file(folder / "plain-file" / "settings.json", Settings{}));
  // The failed write leaves the blocking file untouched.
  EXPECT_EQ(read_file(folder / "plain-file"), "x");
}

// An interruption after the new content was staged but before it was moved into place (a
// crash, a power cut) must leave the previous file whole. Writing in place used to lose every
// setting in that window.
TEST(WriteSettingsFile, InterruptionBeforeTheRenameLeavesTheOldFileWhole) {
  TempFolder folder;
  const auto file = folder / "settings.json";
  const Settings old_values{"https://old.example", true, true, "en", "https://office.example"};
  ASSERT_TRUE(write_settings_file(file, old_values));
  const std::string old_text = read_file(file);

  const Settings new_values{"https://new.example", true, true, "fr", ""};
  // stage_beside only writes the new text next to the target, and nothing replaces the target
  // until move_into_place, so stopping between the two calls plays out the interruption.
  const StagedFile staged = stage_beside(file, settings_to_json(new_values));
  ASSERT_EQ(staged.status, StagedFile::Status::Written);
  // The staged file must share the target's folder, so the final move is a rename inside one
  // folder.
  EXPECT_EQ(staged.path.parent_path(), file.parent_path());
  EXPECT_EQ(read_file(staged.path), settings_to_json(new_values));
  // The process dies here.
  EXPECT_EQ(read_file(file), old_text);
  EXPECT_EQ(load_settings(file), old_values);

  ASSERT_TRUE(move_into_place(staged.path, file));
  EXPECT_EQ(load_settings(file), new_values);
  // After the move only the target remains, and the staged name is gone.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"settings.json"});
}

TEST(WriteSettingsFile, FailedRenameRemovesTheStagedFile) {
  TempFolder folder;
  const auto blocked = folder / "settings.json";
  std::filesystem::create_directory(blocked);  // a folder cannot be replaced by a file
  write_file(blocked / "inside", "kept");
  // The staging step can succeed here, but moving a file over a folder cannot, so false comes
  // back.
  EXPECT_FALSE(write_settings_file(blocked, Settings{}));
  EXPECT_EQ(read_file(blocked / "inside"), "kept");
  // No staged file is left beside the folder after the failed move, and the folder's content is
  // kept.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"settings.json"});
}

// Root ignores permission bits; drop to an ordinary user for the file system checks only.
class ActingAsOrdinaryUser {
 public:
  // Only a process whose effective user is root switches; any other user already faces the
  // permission bits. setfsuid and setfsgid change only the ids used for file access checks, so the
  // rest of the process keeps its identity.
  ActingAsOrdinaryUser() : root_(::geteuid() == 0) {
    if (root_) {
      ::setfsgid(kNobody);
      ::setfsuid(kNobody);
    }
  }
  // Undoes the switch in reverse order: the user id first, then the group id.
  ~ActingAsOrdinaryUser() {
    if (root_) {
      ::setfsuid(0);
      ::setfsgid(0);
    }
  }
  // Public so the test can hand files to the same user before switching.
  static constexpr unsigned kNobody = 65534;

 private:
  // Remembers whether a switch happened, so the destructor undoes only what the constructor did.
  bool root_;
};

TEST(WriteSettingsFile, ReadOnlyFolderFallsBackToWritingInPlace) {
  TempFolder folder;
  // mkdtemp creates the folder with mode 0700; opening it up lets the ordinary user reach the
  // files inside.
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  const auto read_only = folder / "read-only";
  std::filesystem::create_directory(read_only);
  const auto file = read_only / "settings.json";
  write_file(file, settings_to_json(defaults()));
  // As root, the file is handed to that user, so the owner-write bit of 0644 lets the switched
  // process write it.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), ActingAsOrdinaryUser::kNobody, ActingAsOrdinaryUser::kNobody),
              0);
  }
  ::chmod(file.c_str(), 0644);
  ::chmod(read_only.c_str(), 0555);

  const Settings changed{"https://new.example", true, false, "en", ""};
  bool rewritten = false;
  // created starts true, so a save that never ran could not satisfy EXPECT_FALSE.
  bool created = true;
  {
    // The switch lasts only for this block; the checks below run with the test's own ids.
    ActingAsOrdinaryUser user;
    rewritten = write_settings_file(file, changed);
    // other.json does not exist and the 0555 folder forbids creating it, so this save must fail.
    created = write_settings_file(read_only / "other.json", changed);
  }
  EXPECT_TRUE(rewritten) << "a writable file in a read-only folder is still rewritten";
  EXPECT_EQ(read_file(file), settings_to_json(changed));
  EXPECT_FALSE(created);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(read_only)) {
    left.push_back(entry.path().filename().string());
  }
  // Neither save left a staged file in the read-only folder.
  EXPECT_EQ(left, std::vector<std::string>{"settings.json"});
  ::chmod(read_only.c_str(), 0755);
}

}  // namespace
}  // namespace quindo
