/*
 * Drives DesktopCommands through run() against a fake Desktop that records every call it receives.
 * The commands use a real AppState whose settings file lives in a fresh temporary directory, and a
 * PermissionAuthority built from the embedded configuration. The file is only created when a
 * command writes the settings, so file_exists() shows whether a write happened. The tests cover
 * the Info answer, saving a server and the capability grants it adds, language changes and menu
 * relabelling, the tray tooltip, title and badge, deferred tray refreshes, and the length limits
 * on notifications.
 */
#include "bridge/desktop_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "common/embedded.h"

namespace quindo {
namespace {

// Records what the commands asked of the desktop.
struct RecordingDesktop : Desktop {
  // Title and body of each notification, in order; kinds holds the matching NotificationKind at
  // the same index.
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<NotificationKind> kinds;
  // Counts bring_forward calls.
  int forward = 0;
  // One entry per request_attention call, holding its critical flag, in call order.
  std::vector<bool> attention;
  std::string tooltip;
  std::optional<std::string> title;
  std::optional<std::uint32_t> badge;
  std::map<std::string, std::string> labels;
  // Counts every tooltip write, so a test can tell how many refreshes ran and not just what the
  // final text was.
  int tooltip_writes = 0;
  bool hold_after_answer = false;  // keeps after-answer work until run_after_answer()
  // Work queued by after_answer while hold_after_answer is set.
  std::vector<std::function<void()>> after;

  void notify(const std::string& t, const std::string& b, NotificationKind kind) override {
    notifications.emplace_back(t, b);
    kinds.push_back(kind);
  }
  void bring_forward() override { ++forward; }
  void request_attention(bool critical) override { attention.push_back(critical); }
  void set_tray_tooltip(const std::string& text) override {
    tooltip = text;
    ++tooltip_writes;
  }
  void set_tray_title(const std::optional<std::string>& t) override { title = t; }
  void set_badge(std::optional<std::uint32_t> count) override { badge = count; }
  void set_menu_label(const std::string& id, const std::string& text) override {
    labels[id] = text;
  }
  // Calls done at once with an empty optional, so a command that uses it finishes inside run().
  void check_reachability(std::string,
                          std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  // By default the work runs immediately, so tests that do not hold it see tray changes as soon as
  // run() returns.
  void after_answer(std::function<void()> work) override {
    if (hold_after_answer) {
      after.push_back(std::move(work));
    } else {
      work();
    }
  }
  // Swaps the queue into a local vector first, so work queued while running goes into the emptied
  // queue for the next call instead of growing the vector being iterated.
  void run_after_answer() {
    std::vector<std::function<void()>> work;
    work.swap(after);
    for (auto& w : work) w();
  }
};

class DesktopCommandsTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of the writable array to make a new directory. The locale callback
  // returns "fr_FR.UTF-8", which is why answers and labels come out in French until a test
  // switches language.
  void SetUp() override {
    char pattern[] = "/tmp/quindo-commands-XXXXXX";
    dir_ = mkdtemp(pattern);
    Settings settings;
    settings.server = "https://app.host.example";
    state_ =
        std::make_unique<AppState>(dir_ / "settings.json", settings, [] { return "fr_FR.UTF-8"; });
    state_->relabel.set({{"open", "Ouvrir Quindo"}, {"quit", "Quitter Quindo"}});
    state_->autostart_item.set("autostart");
    state_->update_item.set("update");
    // A null error pointer is passed and the result is dereferenced, so the fixture relies on the
    // embedded configuration parsing.
    authority_ = std::make_unique<PermissionAuthority>(*PermissionAuthority::from_config(
        embedded::config_permissions_json, {embedded::config_start_page_capability_json}, nullptr));
    commands_ = std::make_unique<DesktopCommands>(*state_, *authority_, desktop_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The callback is called synchronously and copies its arguments into answer. If it were never
  // called, the result would stay {false, ""}.
  std::pair<bool, std::string> run(Command command, CommandCall call = {}) {
    call.command = command;
    std::pair<bool, std::string> answer;
    commands_->run(call, [&](bool ok, const std::string& payload) { answer = {ok, payload}; });
    return answer;
  }
  bool file_exists() const { return std::filesystem::exists(dir_ / "settings.json"); }

  std::filesystem::path dir_;
  RecordingDesktop desktop_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<PermissionAuthority> authority_;
  std::unique_ptr<DesktopCommands> commands_;
};

// The expected text pins the exact order of the JSON members. lang is "fr", the language part of
// the fixture's locale.
TEST_F(DesktopCommandsTest, InfoAnswersMembersInOrder) {
  EXPECT_EQ(run(Command::Info).second,
            R"({"version":"1.0.0","platform":"linux","server":"https://app.host.example",)"
            R"("defaultServer":"https://app.quindo.example","lang":"fr"})");
}

TEST_F(DesktopCommandsTest, SaveServerStoresNormalisedAndGrantsOncePerOrigin) {
  CommandCall call;
  call.server = "  Host.Example/  ";
  EXPECT_EQ(run(Command::SaveServer, call),
            std::make_pair(true, std::string(R"("https://host.example")")));
  EXPECT_EQ(state_->settings.get().server, "https://host.example");
  EXPECT_TRUE(file_exists());
  call.server = "https://host.example:443/autre/";
  run(Command::SaveServer, call);
  call.server = "https://other.example";
  run(Command::SaveServer, call);
  EXPECT_EQ(authority_->capability_ids(),
            (std::vector<std::string>{"start-page", "server-1", "server-2"}));
  EXPECT_EQ(state_->granted_origins.get(),
            (std::vector<std::string>{"https://host.example", "https://other.example"}));
}

// A plain http address is refused with a French reason, and the settings, the file and the granted
// origins are all left as they were.
TEST_F(DesktopCommandsTest, RefusedSaveChangesNothing) {
  CommandCall call;
  call.server = "http://host.example";
  EXPECT_EQ(run(Command::SaveServer, call),
            std::make_pair(false, std::string("L'adresse doit commencer par https://")));
  EXPECT_EQ(state_->settings.get().server, "https://app.host.example");
  EXPECT_FALSE(file_exists());
  EXPECT_TRUE(state_->granted_origins.get().empty());
}

// Upper case, a region tag, an unsupported language and an empty value are all ignored, with no
// settings write and no relabel. Switching to "en" writes the settings and rewrites all four menu
// labels and the tooltip.
TEST_F(DesktopCommandsTest, LanguageChangesOnlyOnANewValidValue) {
  CommandCall call;
  for (const char* ignored : {"EN", "en-US", "de", ""}) {
    call.lang = ignored;
    run(Command::Language, call);
  }
  EXPECT_FALSE(file_exists());
  EXPECT_TRUE(desktop_.labels.empty());

  // The unread count is set first so that the rebuilt tooltip shows it in the new language: 2
  // gives "2 unread messages".
  state_->indicators.with([](IndicatorState& s) { s.unread = 2; });
  call.lang = "en";
  EXPECT_EQ(run(Command::Language, call), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(file_exists());
  EXPECT_EQ(desktop_.labels["open"], "Open Quindo");
  EXPECT_EQ(desktop_.labels["quit"], "Quit Quindo");
  EXPECT_EQ(desktop_.labels["autostart"], "Start with the computer");
  EXPECT_EQ(desktop_.labels["update"], "Check for updates");
  EXPECT_EQ(desktop_.tooltip, "Quindo · 2 unread messages");

  // Deleting the file lets the test see whether repeating the same language writes it again.
  std::filesystem::remove(dir_ / "settings.json");
  desktop_.labels.clear();
  run(Command::Language, call);  // the same value again: no write, no relabel
  EXPECT_FALSE(file_exists());
  EXPECT_TRUE(desktop_.labels.empty());
}

// With an update pending, the update menu item offers to install that version instead of the plain
// check label.
TEST_F(DesktopCommandsTest, RelabelShowsThePendingVersion) {
  updates::UpdateInfo info;
  info.version = "1.2.0";
  state_->pending_update.with([&](std::optional<updates::PendingUpdate>& p) {
    p.emplace(info, std::vector<std::uint8_t>{1, 2, 3});
  });
  CommandCall call;
  call.lang = "en";
  run(Command::Language, call);
  EXPECT_EQ(desktop_.labels["update"], "Install version 1.2.0 and restart");
}

// A 100-character status is cut to 60 in the tooltip. A badge of 12 appends the French unread text
// and sets the tray title and badge to 12. A count of 0 and an empty status clear the title and
// badge, leaving just "Quindo".
TEST_F(DesktopCommandsTest, IndicatorsFollowBadgeAndStatus) {
  CommandCall call;
  call.text = std::string(100, 'a');
  run(Command::Status, call);
  EXPECT_EQ(desktop_.tooltip, "Quindo · " + std::string(60, 'a'));
  EXPECT_EQ(desktop_.title, std::nullopt);
  call.count = 12;
  run(Command::Badge, call);
  EXPECT_EQ(desktop_.tooltip, "Quindo · " + std::string(60, 'a') + " · 12 messages non lus");
  EXPECT_EQ(desktop_.title, "12");
  EXPECT_EQ(desktop_.badge, 12u);
  call.count = 0;
  call.text = "";
  run(Command::Badge, call);
  run(Command::Status, call);
  EXPECT_EQ(desktop_.tooltip, "Quindo");
  EXPECT_EQ(desktop_.title, std::nullopt);
  EXPECT_EQ(desktop_.badge, std::nullopt);
}

// The page gets its answer before the tray is rewritten; calls answered meanwhile make one refresh,
// from the latest state.
TEST_F(DesktopCommandsTest, IndicatorsRefreshOnceAfterTheAnswers) {
  // Holding the after-answer work keeps tray refreshes queued, while the answers and the stored
  // indicator state still change immediately.
  desktop_.hold_after_answer = true;
  CommandCall call;
  call.text = "En réunion";
  EXPECT_EQ(run(Command::Status, call), std::make_pair(true, std::string("null")));
  EXPECT_EQ(state_->indicators.get().status, "En réunion");
  EXPECT_EQ(desktop_.tooltip_writes, 0);
  call.count = 3;
  EXPECT_EQ(run(Command::Badge, call), std::make_pair(true, std::string("null")));
  EXPECT_EQ(desktop_.badge, std::nullopt);
  // Both queued calls produce a single tooltip write, built from the latest status and count.
  desktop_.run_after_answer();
  EXPECT_EQ(desktop_.tooltip_writes, 1);
  EXPECT_EQ(desktop_.tooltip, "Quindo · En réunion · 3 messages non lus");
  EXPECT_EQ(desktop_.title, "3");
  EXPECT_EQ(desktop_.badge, 3u);
  call.text = "";
  run(Command::Status, call);
  desktop_.run_after_answer();
  EXPECT_EQ(desktop_.tooltip_writes, 2);
  EXPECT_EQ(desktop_.tooltip, "Quindo · 3 messages non lus");
}

// An 81-character title is cut to 80 and a 260-byte body to 200. An incoming call brings the
// window forward and asks for critical attention, and the end of the call asks for non-critical
// attention.
TEST_F(DesktopCommandsTest, CallAlertAndNotificationLimits) {
  CommandCall call;
  call.title = std::string(81, 'T');
  // 160 'x' plus 100 'y' makes 260 bytes, so the 200 checked below shows the body was cut.
  call.body = std::string(80 * 2, 'x') + std::string(100, 'y');
  run(Command::IncomingCall, call);
  EXPECT_EQ(desktop_.forward, 1);
  ASSERT_EQ(desktop_.notifications.size(), 1u);
  EXPECT_EQ(desktop_.notifications[0].first, std::string(80, 'T'));
  EXPECT_EQ(desktop_.notifications[0].second.size(), 200u);
  run(Command::CallEnded);
  EXPECT_EQ(desktop_.attention, (std::vector<bool>{true, false}));
  // 80 accented letters are 160 bytes but 80 characters: not cut.
  std::string accented;
  for (int i = 0; i < 80; ++i) accented += "\xC3\xA9";
  call.title = accented;
  run(Command::Notify, call);
  EXPECT_EQ(desktop_.notifications.back().first, accented);
  // Only the call is shown as a call.
  EXPECT_EQ(desktop_.kinds, (std::vector<NotificationKind>{NotificationKind::IncomingCall,
                                                           NotificationKind::Ordinary}));
}

}  // namespace
}  // namespace quindo
