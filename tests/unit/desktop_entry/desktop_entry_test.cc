/*
 * Checks the autostart entry writer by reading its output back the way a session would, then
 * comparing the recovered command line with the input path. read_entry parses the key file with
 * GLib, expands the one allowed field code, then splits Exec with the shell-style parser. The
 * tests feed it hostile paths, check the keys a session reads, and confirm that paths an entry
 * cannot express are refused.
 */
#include "settings/desktop_entry.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quindo {
namespace {

// Reads an entry the way a desktop session does: the key file's string escapes (GKeyFile), then
// the field codes ("%%" is the only one we allow), then the Exec quoting (GLib's shell-style
// parser follows the same escape set inside double quotes).
struct ReadEntry {
  std::vector<std::string> argv;
  std::string type, name, icon;
  bool autostart_enabled = false, no_display = true, terminal = true;
};

::testing::AssertionResult read_entry(const std::string& text, ReadEntry* out) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &error))
    return ::testing::AssertionFailure() << "key file: " << error->message;
  constexpr const char* kGroup = "Desktop Entry";
  g_autofree char* exec = g_key_file_get_string(file, kGroup, "Exec", &error);
  if (!exec) return ::testing::AssertionFailure() << "Exec: " << error->message;
  std::string expanded;
  // Each % must be followed by another %, and the pair collapses to one; any other field code
  // fails the read, so a path holding %f that was left unescaped is caught.
  for (const char* p = exec; *p; ++p) {
    if (*p == '%') {
      if (p[1] != '%') return ::testing::AssertionFailure() << "field code in " << exec;
      ++p;
    }
    expanded += *p;
  }
  g_auto(GStrv) argv = nullptr;
  // Quotes and backslashes are undone only here, after the key file has removed its own escape
  // layer, so the writer must escape for Exec first and for the key file second.
  if (!g_shell_parse_argv(expanded.c_str(), nullptr, &argv, &error))
    return ::testing::AssertionFailure() << "Exec parse: " << error->message;
  for (char** a = argv; *a; ++a) out->argv.emplace_back(*a);
  const auto string_key = [&](const char* key) {
    g_autofree char* v = g_key_file_get_string(file, kGroup, key, nullptr);
    return std::string(v ? v : "");
  };
  out->type = string_key("Type");
  out->name = string_key("Name");
  out->icon = string_key("Icon");
  // g_key_file_get_boolean gives false for a missing key, so each boolean field is overwritten on
  // success whatever its default.
  out->autostart_enabled =
      g_key_file_get_boolean(file, kGroup, "X-GNOME-Autostart-enabled", nullptr);
  out->no_display = g_key_file_get_boolean(file, kGroup, "NoDisplay", nullptr);
  out->terminal = g_key_file_get_boolean(file, kGroup, "Terminal", nullptr);
  return ::testing::AssertionSuccess();
}

TEST(DesktopExecQuote, EscapesForExecThenForTheKeyFile) {
  // Inside double quotes, the quote, backquote, dollar and backslash get a backslash, which the
  // key-file layer then doubles: /a"b becomes "/a\\"b". Percent is doubled for the field-code
  // layer, and ; & ' pass through.
  const struct {
    std::string in, out;
  } cases[] = {
      {"/usr/bin/quindo", R"("/usr/bin/quindo")"},
      {"/a b", R"("/a b")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a`b", R"("/a\\`b")"},
      {"/a$b", R"("/a\\$b")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%", R"("/100%%")"},
      {"/a'b;c&d", R"("/a'b;c&d")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.in), c.out) << c.in;
}

TEST(AutostartEntry, HostilePathsComeBackUnchangedWhenRead) {
  const std::string paths[] = {
      "/opt/My Apps/quindo",
      R"(/tmp/a"b/quindo)",
      "/tmp/100%/%f %u/quindo",
      "/tmp/$HOME/${PATH}/quindo",
      R"(/tmp/back\slash\\double\)",
      R"(/tmp/\"quote after backslash)",
      "/tmp/`id`/$(id)/quindo",
      "/tmp/it's; rm -rf ~ &/quindo",
      "/tmp/d\xC3\xA9j\xC3\xA0 vu/\xE2\x80\xA6/quindo",
      "/tmp/  spaces  ",
      "/tmp/#hash=equals[group]",
  };
  for (const auto& path : paths) {
    const auto text = autostart_entry_text(path);
    ASSERT_TRUE(text) << path;
    ReadEntry entry;
    ASSERT_TRUE(read_entry(*text, &entry)) << path << "\n" << *text;
    // Each path must come back as exactly one argument, followed by --hidden.
    EXPECT_EQ(entry.argv, (std::vector<std::string>{path, "--hidden"})) << *text;
  }
}

TEST(AutostartEntry, HasTheKeysASessionLooksAt) {
  const auto text = autostart_entry_text("/usr/bin/quindo");
  ASSERT_TRUE(text);
  ReadEntry entry;
  ASSERT_TRUE(read_entry(*text, &entry));
  EXPECT_EQ(entry.type, "Application");
  EXPECT_EQ(entry.name, "Quindo");
  EXPECT_EQ(entry.icon, "com.velmora.quindo");
  EXPECT_TRUE(entry.autostart_enabled);
  EXPECT_FALSE(entry.no_display);
  EXPECT_FALSE(entry.terminal);
  // The group header must be the very first line of the text.
  EXPECT_EQ(text->rfind("[Desktop Entry]\n", 0), 0u);
}

TEST(AutostartEntry, RefusesWhatAnEntryCannotExpress) {
  const std::string refused[] = {
      "/tmp/new\nline",
      "/tmp/carriage\rreturn",
      "/tmp/tab\there",
      std::string("/tmp/nul\0byte", 13),
      "/tmp/bad\xFFutf8",
      "relative/quindo",
      "",
  };
  for (const auto& path : refused) EXPECT_FALSE(autostart_entry_text(path)) << path;
  // A line break would let the value start a new group or key, so the quote function refuses it as
  // well, not only the entry writer.
  EXPECT_FALSE(desktop_exec_quote("/x\n[Desktop Entry]\nExec=evil"));
}

}  // namespace
}  // namespace quindo
