// The application state under the program's real thread mix: the main thread running commands
// that change the settings, readers of the language and trusted origins, reachability workers and
// update checks. Built and run under ThreadSanitizer by scripts/sanitize; meaningful in any build.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/desktop.h"
#include "bridge/desktop_commands.h"
#include "bridge/ipc_call.h"
#include "bridge/permissions.h"
#include "build_config.h"
#include "common/embedded.h"
#include "settings/reachability.h"
#include "settings/server_address.h"
#include "settings/settings.h"
#include "state/app_state.h"
#include "updates/update_flow.h"

namespace quindo {
namespace {

namespace fs = std::filesystem;

// What the shell would show, recorded behind one lock (the real shell runs these on the main
// thread, but the notification helper is also called from update threads).
class RecordingDesktop final : public Desktop {
 public:
  void notify(const std::string& title, const std::string& body, NotificationKind) override {
    std::lock_guard lock(mutex_);
    notifications_.emplace_back(title, body);
  }
  void bring_forward() override { ++raised_; }
  void request_attention(bool) override {}
  void set_tray_tooltip(const std::string& text) override {
    std::lock_guard lock(mutex_);
    tooltip_ = text;
  }
  void set_tray_title(const std::optional<std::string>&) override {}
  void set_badge(std::optional<std::uint32_t>) override {}
  void set_menu_label(const std::string& id, const std::string& text) override {
    std::lock_guard lock(mutex_);
    labels_[id] = text;
  }
  void check_reachability(std::string, std::function<void(std::optional<std::string>)>) override {}

  std::vector<std::pair<std::string, std::string>> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::string tooltip_;
  std::map<std::string, std::string> labels_;
  std::atomic<int> raised_{0};
};

// A main loop stand-in: jobs posted from workers run one at a time on this thread.
class MainLoop {
 public:
  MainLoop() : thread_([this] { run(); }) {}
  ~MainLoop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Notifies under the lock: once the job has run, the loop may be destroyed at any moment, and
  // a worker must not touch it after letting go of the lock.
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// A loopback port that nothing listens on (bound, read, released).
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A loopback port that accepts connections until the end of the test.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 128);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class AppStateThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quindo-threads-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    Settings settings;
    settings.server = "https://127.0.0.1:" + std::to_string(closed_port());
    state_ = std::make_unique<AppState>(folder_ / "settings.json", settings,
                                        [] { return std::string("fr_FR.UTF-8"); });
    std::string error;
    auto authority = PermissionAuthority::from_config(
        embedded::config_permissions_json, {embedded::config_start_page_capability_json}, &error);
    ASSERT_TRUE(authority) << error;
    authority_ = std::make_unique<PermissionAuthority>(std::move(*authority));
    commands_ = std::make_unique<DesktopCommands>(*state_, *authority_, desktop_);
    commands_->grant_server_origin(current_server_address(*state_));
    state_->relabel.set({{"open", "Ouvrir Quindo"}, {"quit", "Quitter Quindo"}});
    state_->update_item.set("update");
    state_->autostart_item.set("autostart");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Runs a command as the shell does after its checks; returns the answer.
  std::pair<bool, std::string> call(std::string_view name, const std::string& body) {
    auto decoded = decode_ipc_call(name, body);
    if (auto* refusal = std::get_if<IpcRefusal>(&decoded)) return {false, refusal->message};
    std::pair<bool, std::string> answer{false, "no answer"};
    commands_->run(std::get<CommandCall>(decoded), [&](bool ok, const std::string& payload) {
      answer = {ok, payload};
    });
    return answer;
  }

  std::string read_file() const {
    std::ifstream in(folder_ / "settings.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
  RecordingDesktop desktop_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<PermissionAuthority> authority_;
  std::unique_ptr<DesktopCommands> commands_;
};

TEST_F(AppStateThreads, ReadersSeeWholeValuesWhileCommandsChangeSettings) {
  const std::string first = state_->settings.get().server;
  const std::string second = "http://localhost:8090";
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};

  // Readers as the navigation policy, the media decision, the notifications and the update
  // thread run them, each on a thread of its own.
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        const std::string lang = current_language(*state_);
        if (lang != "fr" && lang != "en") ++bad;
        const std::string text = translate(*state_, "Quitter Quindo");
        if (text != "Quitter Quindo" && text != "Quit Quindo") ++bad;
        const auto origins = trusted_origins(*state_);
        if (origins.empty() || (origins[0] != first && origins[0] != second)) ++bad;
        const std::string info = commands_->info_json();
        if (info.find("\"server\":\"" + first + "\"") == std::string::npos &&
            info.find("\"server\":\"" + second + "\"") == std::string::npos) {
          ++bad;
        }
      }
    });
  }
  // Indicator commands from another thread, as a second source of tray refreshes.
  std::thread indicators([&] {
    for (int i = 0; !done; ++i) {
      call("desktop_badge", "{\"count\":" + std::to_string(i % 5) + "}");
      call("desktop_status", "{\"text\":\"statut " + std::to_string(i) + "\"}");
    }
  });

  // The main thread's commands: language reports and server saves, which write the file.
  for (int i = 0; i < 60; ++i) {
    EXPECT_TRUE(call("desktop_language", i % 2 ? "{\"lang\":\"fr\"}" : "{\"lang\":\"en\"}").first);
    const auto saved =
        call("desktop_save_server", "{\"server\":\"" + (i % 2 ? first : second) + "/\"}");
    EXPECT_TRUE(saved.first) << saved.second;
  }
  done = true;
  for (auto& t : readers) t.join();
  indicators.join();

  EXPECT_EQ(bad.load(), 0);
  // The file holds the last state, whole.
  const auto on_disk = parse_settings(read_file());
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, state_->settings.get());
  EXPECT_EQ(on_disk->lang, "fr");
  EXPECT_EQ(on_disk->server, first);
  // Both servers were granted once each, from the main thread, while the readers ran.
  EXPECT_EQ(state_->granted_origins.get().size(), 2u);
  EXPECT_TRUE(authority_->allows({"main", false, second}, "desktop_notify"));
}

TEST_F(AppStateThreads, ParallelReachabilityChecksAnswerOnceEach) {
  Listener listener;
  const std::string open = "http://127.0.0.1:" + std::to_string(listener.port());
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  constexpr int kChecks = 24;

  std::mutex mutex;
  std::condition_variable all_done;
  std::vector<std::optional<std::string>> answers(kChecks);
  std::vector<int> calls(kChecks, 0);
  int finished = 0;
  {
    MainLoop loop;
    std::vector<std::thread> callers;
    for (int i = 0; i < kChecks; ++i) {
      callers.emplace_back([&, i] {
        check_reachability(
            i % 3 == 2 ? std::string("ftp://bad") : (i % 3 ? closed : open),
            [&](std::function<void()> job) { loop.post(std::move(job)); },
            [&, i](std::optional<std::string> error) {
              std::lock_guard lock(mutex);
              answers[i] = std::move(error);
              ++calls[i];
              ++finished;
              all_done.notify_all();
            });
        // The settings change while the workers run.
        state_->settings.with([](Settings& s) { s.lang = s.lang == "en" ? "fr" : "en"; });
      });
    }
    for (auto& t : callers) t.join();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        all_done.wait_for(lock, std::chrono::seconds(30), [&] { return finished == kChecks; }));
  }
  for (int i = 0; i < kChecks; ++i) {
    EXPECT_EQ(calls[i], 1) << i;
    switch (i % 3) {
      case 0:
        EXPECT_EQ(answers[i], std::nullopt) << i;
        break;
      case 1:
        EXPECT_EQ(answers[i], std::string(kServerSilent)) << i;
        break;
      default:
        EXPECT_EQ(answers[i], std::string(kAddressInvalid)) << i;
        break;
    }
  }
}

TEST_F(AppStateThreads, UpdateChecksAgainstClosedPortWhileLanguageChanges) {
  // The periodic thread outlives this test: its state and context are never freed and it
  // touches nothing of the fixture.
  static auto* const periodic_state =
      new AppState(folder_ / "periodic.json", state_->settings.get(), [] { return std::string(); });
  static auto* const periodic_context = new updates::UpdateFlowContext{
      .server_address_text = [] { return address_text(current_server_address(*periodic_state)); },
      .translate = [](std::string_view t) { return translate(*periodic_state, t); },
      .show_notification = [](const std::string&, const std::string&) {},
      .set_update_label = [](const std::string&) {},
      .restart = [] {},
      .bundle_dir = [] { return std::optional<fs::path>(); },
      .pending = periodic_state->pending_update,
      .running_version = std::string(config::kVersion),
      .public_key = std::string(config::kUpdatePublicKey),
      .bundle_name = std::nullopt,
      .extra_ca_file = std::string(config::kTestCaFile),
  };
  static std::once_flag started;
  std::call_once(started, [] {
    updates::start_periodic_update_thread(
        [] { updates::check_for_update(false, *periodic_context); }, std::chrono::milliseconds(0),
        std::chrono::milliseconds(50));
  });

  auto context = std::make_unique<updates::UpdateFlowContext>(updates::UpdateFlowContext{
      .server_address_text = [this] { return address_text(current_server_address(*state_)); },
      .translate = [this](std::string_view t) { return translate(*state_, t); },
      .show_notification = [this](const std::string& t,
                                  const std::string& b) { commands_->show_notification(t, b); },
      .set_update_label =
          [this](const std::string& text) {
            if (auto id = state_->update_item.get()) desktop_.set_menu_label(*id, text);
          },
      .restart = [] {},
      .bundle_dir = [] { return std::optional<fs::path>(); },
      .pending = state_->pending_update,
      .running_version = std::string(config::kVersion),
      .public_key = std::string(config::kUpdatePublicKey),
      .bundle_name = std::nullopt,
      .extra_ca_file = std::string(config::kTestCaFile),
  });
  constexpr int kManual = 6;
  std::atomic<bool> done{false};
  std::thread language([&] {
    for (int i = 0; !done; ++i) {
      call("desktop_language", i % 2 ? "{\"lang\":\"fr\"}" : "{\"lang\":\"en\"}");
      commands_->relabel_tray();
      periodic_state->settings.with([&](Settings& s) { s.lang = i % 2 ? "fr" : "en"; });
    }
  });
  std::vector<std::thread> manual;
  for (int i = 0; i < kManual; ++i) {
    manual.emplace_back([&] { updates::check_for_update(true, *context); });
  }
  for (auto& t : manual) t.join();
  done = true;
  language.join();

  // Checks asked for together run one at a time, a request made while one runs being answered
  // by it: the user heard at least once, never more than once per request, that the server did
  // not answer; nothing is pending.
  const auto shown = desktop_.notifications();
  ASSERT_GE(shown.size(), 1u);
  ASSERT_LE(shown.size(), static_cast<std::size_t>(kManual));
  for (const auto& [title, body] : shown) {
    EXPECT_TRUE(title == "Mise à jour impossible" || title == "Update failed") << title;
  }
  EXPECT_FALSE(state_->pending_update.with([](const auto& p) { return p.has_value(); }));
}

}  // namespace
}  // namespace quindo
