/*
 * Runs check_for_update and install_pending_update end to end against a local HTTPS server and a
 * real signing key shared by the whole suite. Each test publishes packages and per-scenario
 * manifests into the server's folder. It then builds an UpdateFlowContext whose callbacks record
 * notifications, menu labels and restarts in the fixture's members instead of touching a desktop.
 * The pending update lives in a Guarded slot owned by the fixture and given to every context, so
 * one check's result is what the next check or install sees. The source texts are French, and the
 * fake translator knows only two of them.
 */
#include "updates/update_flow.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"
#include "updates/http_client.h"
#include "updates/package_install.h"

namespace quindo::updates {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// One local HTTPS server and one signing key for the whole suite; the server's folder holds a
// manifest per scenario under "<scenario>/telecharger/latest.json" and the packages under "files".
class UpdateFlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created once with new and deleted in TearDownTestSuite in reverse order, so the server stops
    // before the key and the folder it serves go away.
    dir_ = new testing::TempDir();
    www_ = dir_->path() / "www";
    fs::create_directories(www_ / "files");
    key_ = new testing::SigningKey(testing::make_signing_key(dir_->path(), "release"));
    server_ = new testing::HttpsServer(www_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete key_;
    delete dir_;
  }

  void SetUp() override {
    // If the server could not start, each test stops here instead of reporting unrelated failures.
    ASSERT_TRUE(server_->running()) << "the test HTTPS server did not start";
  }

  // Publishes a package and returns its address and Base64 signature.
  static std::pair<std::string, std::string> publish_package(
      const std::string& name, const std::vector<std::uint8_t>& bytes,
      const testing::SignOptions& options = {}) {
    const fs::path file = www_ / "files" / name;
    testing::write_bytes(file, bytes);
    // The signature covers the bytes just written; options can change what it carries, such as the
    // trusted comment.
    const std::string signature = testing::sign_file(*key_, file, options);
    return {server_->base_url() + "/files/" + name, signature};
  }

  static void publish_manifest(const std::string& scenario, const std::string& json) {
    fs::create_directories(www_ / scenario / "telecharger");
    testing::write_bytes(www_ / scenario / "telecharger" / "latest.json", json);
  }

  static std::string manifest(const std::string& version, const std::string& url,
                              const std::string& signature,
                              const std::string& platform = "linux-x86_64") {
    // Builds a manifest with a single platform entry. linux-x86_64 is the default, and any other
    // name leaves this platform without an entry.
    return R"({"version": ")" + version + R"(", "platforms": {")" + platform + R"(": {"url": ")" +
           url + R"(", "signature": ")" + signature + R"("}}})";
  }

  struct Notification {
    std::string title;
    std::string body;
    friend bool operator==(const Notification&, const Notification&) = default;
  };

  // The shell's side, faked: English translations for two templates to show that "{version}" is
  // filled after the lookup.
  UpdateFlowContext context_for(const std::string& server) {
    // Positional fields: the server address, the translator, the notifier, the label setter, the
    // restart, the bundle location, the pending slot, the current version 1.0.0, the public key,
    // an empty optional and the test server's CA file.
    UpdateFlowContext context{
        [server] { return server; },
        [](std::string_view french) -> std::string {
          if (french == "Installer la version {version} et redémarrer") {
            return "Install version {version} and restart";
          }
          if (french == "Mise à jour de Quindo prête") return "Quindo update ready";
          return std::string(french);
        },
        [this](const std::string& title, const std::string& body) {
          notifications_.push_back({title, body});
        },
        [this](const std::string& text) { labels_.push_back(text); },
        [this] {
          ++restarts_;
          // What the restarted program would find: the new bundle in place.
          if (bundle_) restarted_into_.push_back(read_text(*bundle_ / "bin" / "quindo"));
        },
        [this] { return bundle_; },
        pending_,
        "1.0.0",
        key_->public_key,
        std::nullopt,
        server_->ca_file().string(),
    };
    // The fake bundles' programs are scripts: they stand for programs that start here.
    context.install_options.program_runs = [](const fs::path&, std::string_view) { return true; };
    // Read at each call, so a test can change can_update_itself_ after building a context.
    context.can_update_itself = [this] { return can_update_itself_; };
    return context;
  }

  void check(const std::string& scenario, bool manual) {
    auto context = context_for(server_->base_url() + "/" + scenario);
    // Each check builds a fresh context for the scenario's address; only pending_ and the
    // recording members carry over between checks.
    check_for_update(manual, context);
  }

  std::optional<std::string> pending_version() {
    // Reads the slot under its guard and copies only the version out.
    return pending_.with([](auto& slot) -> std::optional<std::string> {
      return slot ? std::optional(slot->info.version) : std::nullopt;
    });
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline fs::path www_;
  static inline testing::SigningKey* key_ = nullptr;
  static inline testing::HttpsServer* server_ = nullptr;

  Guarded<std::optional<PendingUpdate>> pending_;
  std::vector<Notification> notifications_;
  std::vector<std::string> labels_;
  int restarts_ = 0;
  std::vector<std::string> restarted_into_;
  bool can_update_itself_ = true;
  // Empty means the program is not running from a bundle.
  std::optional<fs::path> bundle_;
};

const char kFailedTitle[] = "Mise à jour impossible";
const char kNoAnswer[] = "Le serveur Quindo n'a pas répondu. Réessayez plus tard.";
const char kDownloadFailed[] = "Le téléchargement a échoué. Réessayez plus tard.";

TEST_F(UpdateFlowTest, NoNewerVersion) {
  const auto [url, signature] = publish_package("same.tar.gz", {1, 2, 3});
  // A leading v is ignored, so v1.0.0 equals the running 1.0.0. A release candidate of the same
  // version counts as older, and the 204 scenario counts as no newer version.
  publish_manifest("same", manifest("v1.0.0", url, signature));
  publish_manifest("older", manifest("0.9.9", url, signature));
  publish_manifest("rc", manifest("1.0.0-rc.1", url, signature));
  for (const char* scenario : {"same", "older", "rc", "status/204"}) {
    notifications_.clear();
    // Automatic checks stay silent when nothing is newer; only a manual check tells the user.
    check(scenario, false);
    EXPECT_TRUE(notifications_.empty()) << scenario;
    check(scenario, true);
    EXPECT_EQ(notifications_,
              (std::vector<Notification>{
                  {"Quindo est à jour", "Vous utilisez la dernière version (1.0.0)."}}))
        << scenario;
  }
  EXPECT_TRUE(labels_.empty());
  EXPECT_FALSE(pending_version());
}

TEST_F(UpdateFlowTest, CheckErrorsAreShownOnlyForManualChecks) {
  publish_manifest("unusable", R"({"version": "1.1"})");
  const auto [url, signature] = publish_package("other-platform.tar.gz", {1});
  publish_manifest("other-platform", manifest("1.1.0", url, signature, "windows-x86_64"));
  for (const char* scenario :
       {"status/404", "status/500", "unusable", "other-platform", "missing-folder"}) {
    notifications_.clear();
    check(scenario, false);
    EXPECT_TRUE(notifications_.empty()) << scenario;
    check(scenario, true);
    // Every failure to get a usable manifest, from HTTP errors to a missing platform entry, shows
    // the same message.
    EXPECT_EQ(notifications_, (std::vector<Notification>{{kFailedTitle, kNoAnswer}})) << scenario;
  }
  EXPECT_TRUE(labels_.empty());
  EXPECT_FALSE(pending_version());
}

TEST_F(UpdateFlowTest, NewerVersionIsDownloadedVerifiedAndAnnounced) {
  const auto package = testing::make_bundle_package("v1.2.0");
  const auto [url, signature] = publish_package("quindo-1.2.0.tar.gz", package);
  publish_manifest("newer", manifest("v1.2.0", url, signature));

  check("newer", false);  // the ready notification is shown for automatic checks too
  EXPECT_EQ(notifications_,
            (std::vector<Notification>{{"Quindo update ready",
                                        "La version 1.2.0 est téléchargée. Installez-la depuis le "
                                        "menu Quindo, entre deux appels."}}));
  // The label is translated first and {version} is filled in afterwards, giving the English text
  // with 1.2.0; the notification body has no translation and stays French.
  EXPECT_EQ(labels_, std::vector<std::string>{"Install version 1.2.0 and restart"});
  pending_.with([&](auto& slot) {
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->info.version, "1.2.0");
    EXPECT_EQ(slot->info.url, url);
    EXPECT_EQ(slot->package, package);
  });

  // Requests carry the expected headers.
  const auto requests = server_->requests();
  const std::string ua = updater_user_agent();
  EXPECT_NE(std::find(requests.begin(), requests.end(),
                      "/newer/telecharger/latest.json\tapplication/json\t" + ua),
            requests.end());
  EXPECT_NE(std::find(requests.begin(), requests.end(),
                      "/files/quindo-1.2.0.tar.gz\tapplication/octet-stream\t" + ua),
            requests.end());

  // A later version replaces the pending one.
  const auto [url3, signature3] =
      publish_package("quindo-1.3.0.tar.gz", testing::make_bundle_package("v1.3.0"));
  publish_manifest("newest", manifest("1.3.0", url3, signature3));
  // A manual check that finds 1.3.0 replaces the pending 1.2.0 and relabels the menu entry.
  check("newest", true);
  EXPECT_EQ(pending_version(), "1.3.0");
  EXPECT_EQ(labels_.back(), "Install version 1.3.0 and restart");
}

TEST_F(UpdateFlowTest, DownloadFailuresKeepThePendingUpdate) {
  const auto package = testing::make_bundle_package("v1.1.0");
  const auto [url, signature] = publish_package("good.tar.gz", package);
  auto tampered = package;
  // One flipped bit at offset 10 makes the served bytes differ from the bytes that were signed.
  tampered[10] ^= 1;
  // Signed from the good bytes, then overwritten with the tampered ones.
  const auto [bad_url, bad_signature] = publish_package("tampered.tar.gz", package);
  testing::write_bytes(www_ / "files" / "tampered.tar.gz", tampered);
  testing::SignOptions other_version;
  other_version.trusted_comment = "version:1.2.0";
  // The signature itself is valid, but its trusted comment names 1.2.0 while the manifest says
  // 1.1.0.
  const auto [v_url, v_signature] = publish_package("mislabelled.tar.gz", package, other_version);

  publish_manifest("tampered", manifest("1.1.0", bad_url, bad_signature));
  publish_manifest("mislabelled", manifest("1.1.0", v_url, v_signature));
  publish_manifest("package-404",
                   manifest("1.1.0", server_->base_url() + "/status/404/p", signature));
  publish_manifest("plain-http-package",
                   manifest("1.1.0", "http://127.0.0.1:9/files/good.tar.gz", signature));

  // A pending 1.0.5 holding a two-byte package; every failed download below must leave it in
  // place.
  pending_.set(PendingUpdate(UpdateInfo{"1.0.5", url, signature, {}, {}, {}}, {9, 9}));
  for (const char* scenario : {"tampered", "mislabelled", "package-404", "plain-http-package"}) {
    notifications_.clear();
    check(scenario, false);
    // Download failures are silent for automatic checks and reported only for manual ones.
    EXPECT_TRUE(notifications_.empty()) << scenario;
    check(scenario, true);
    EXPECT_EQ(notifications_, (std::vector<Notification>{{kFailedTitle, kDownloadFailed}}))
        << scenario;
  }
  EXPECT_EQ(pending_version(), "1.0.5");
  // No failed download changed the menu label.
  EXPECT_TRUE(labels_.empty());
}

TEST_F(UpdateFlowTest, RefusedEndpointsAreSilentEvenForManualChecks) {
  const auto [url, signature] = publish_package("silent.tar.gz", testing::make_bundle_package("x"));
  publish_manifest("silent", manifest("1.1.0", url, signature));
  // The same host and port as the HTTPS server, but reached with plain http.
  const std::string http =
      "http://127.0.0.1:" + server_->base_url().substr(server_->base_url().rfind(':') + 1);
  const std::size_t requests_before = server_->requests().size();
  for (const std::string& server : {http + "/silent", std::string("not a url"), std::string()}) {
    auto context = context_for(server);
    // A plain http address, an unparsable one and an empty one are all refused before any request,
    // even when the user asked for the check.
    check_for_update(true, context);
  }
  // An unusable public key is an unusable configuration: silent too.
  auto context = context_for(server_->base_url() + "/silent");
  context.public_key = "broken";
  check_for_update(true, context);

  EXPECT_TRUE(notifications_.empty());
  EXPECT_TRUE(labels_.empty());
  EXPECT_FALSE(pending_version());
  // The unchanged request count shows that none of these checks reached the server.
  EXPECT_EQ(server_->requests().size(), requests_before);
}

TEST_F(UpdateFlowTest, InstallPendingUpdateInstallsAndRestarts) {
  const auto [url, signature] =
      publish_package("install.tar.gz", testing::make_bundle_package("v1.1.0"));
  publish_manifest("install", manifest("1.1.0", url, signature));
  testing::TempDir apps;
  bundle_ = apps.path() / "quindo";
  fs::create_directories(*bundle_ / "bin");
  // A fake installed bundle: the program text is "old", and an empty .quindo-bundle file sits
  // beside bin.
  testing::write_bytes(*bundle_ / "bin" / "quindo", "old");
  testing::write_bytes(*bundle_ / ".quindo-bundle", "");

  auto context = context_for(server_->base_url() + "/install");
  install_pending_update(context);  // nothing pending: nothing happens
  EXPECT_EQ(restarts_, 0);
  EXPECT_TRUE(notifications_.empty());

  check_for_update(false, context);
  ASSERT_TRUE(pending_version());
  notifications_.clear();
  // The fake restart copies the program text found at restart time, which shows the new bundle was
  // in place at that moment.
  install_pending_update(context);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(restarted_into_, std::vector<std::string>{"#!/bin/sh\necho v1.1.0\n"});
  EXPECT_FALSE(pending_version());
  // A real restart does not return: this one stands for an exec that failed. The previous
  // bundle is back, alone, and the user learns that the installation failed.
  EXPECT_EQ(read_text(*bundle_ / "bin" / "quindo"), "old");
  // Exactly one entry remains in apps, the restored bundle, with no leftover copy of either
  // version.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(notifications_,
            (std::vector<Notification>{
                {kFailedTitle,
                 "L'installation a échoué. Téléchargez la dernière version sur la page Quindo."}}));
}

TEST_F(UpdateFlowTest, ACopyThatCannotUpdateItselfDownloadsNothing) {
  const auto [url, signature] =
      publish_package("managed.tar.gz", testing::make_bundle_package("v1.1.0"));
  publish_manifest("managed", manifest("1.1.0", url, signature));
  publish_manifest("managed-same", manifest("1.0.0", url, signature));
  // The context reads this flag at each check, so setting it here affects the checks below.
  can_update_itself_ = false;
  const auto requests_before = server_->requests().size();
  check("managed", false);  // automatic: not even the manifest is asked for
  EXPECT_EQ(server_->requests().size(), requests_before);
  // A manual check fetches only the manifest and sends the user to the package manager when a
  // newer version exists.
  check("managed", true);
  check("managed-same", true);
  EXPECT_EQ(notifications_,
            (std::vector<Notification>{
                {"Nouvelle version de Quindo",
                 "La version 1.1.0 est disponible. Installez-la avec le gestionnaire de paquets "
                 "de votre système."},
                {"Quindo est à jour", "Vous utilisez la dernière version (1.0.0)."}}));
  EXPECT_EQ(server_->requests().size(), requests_before + 2);  // two manifests, no package
  EXPECT_TRUE(labels_.empty());
  EXPECT_FALSE(pending_version());
}

TEST_F(UpdateFlowTest, ACheckAskedForWhileOneRunsDoesNotStart) {
  const auto [url, signature] = publish_package("busy.bin", {1, 2, 3});
  publish_manifest("busy", manifest("1.0.0", url, signature));
  auto context = context_for(server_->base_url() + "/busy");
  const auto requests_before = server_->requests().size();
  {
    // Holding the shared check_running mutex makes this manual check find one already under way,
    // so it returns without a request or a notification.
    std::lock_guard running(*context.check_running);  // a check is under way
    check_for_update(true, context);
  }
  EXPECT_EQ(server_->requests().size(), requests_before);
  EXPECT_TRUE(notifications_.empty());
  // The check under way, an automatic one, answers the user as a manual check would.
  auto same = context_for(server_->base_url() + "/busy");
  // Sharing check_running and check_asked makes this context see the manual request that was left
  // unanswered above.
  same.check_running = context.check_running;
  same.check_asked = context.check_asked;
  check_for_update(false, same);
  EXPECT_EQ(server_->requests().size(), requests_before + 1);
  EXPECT_EQ(notifications_,
            (std::vector<Notification>{
                {"Quindo est à jour", "Vous utilisez la dernière version (1.0.0)."}}));
  check_for_update(false, same);  // the request was answered once
  EXPECT_EQ(notifications_.size(), 1u);
}

TEST_F(UpdateFlowTest, FailedInstallationIsReportedAndDropsTheUpdate) {
  const auto [url, signature] =
      publish_package("noinstall.tar.gz", testing::make_bundle_package("v1.1.0"));
  publish_manifest("noinstall", manifest("1.1.0", url, signature));
  auto context = context_for(server_->base_url() + "/noinstall");
  check_for_update(false, context);
  ASSERT_TRUE(pending_version());
  labels_.clear();
  notifications_.clear();

  // Without a bundle location the install cannot go ahead: there is no restart, a failure notice
  // is shown, and the pending update is dropped.
  bundle_ = std::nullopt;  // not running from a bundle
  install_pending_update(context);
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(notifications_,
            (std::vector<Notification>{
                {kFailedTitle,
                 "L'installation a échoué. Téléchargez la dernière version sur la page Quindo."}}));
  EXPECT_TRUE(labels_.empty());
  EXPECT_FALSE(pending_version());
}

TEST(PeriodicUpdateThread, FirstDelayThenIntervalAfterEachCheckEnds) {
  struct Log {
    std::mutex mutex;
    std::vector<
        std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
        runs;
  };
  // The closure holds the log through a shared_ptr, so the log lives as long as the closure does.
  auto log = std::make_shared<Log>();
  const auto start = std::chrono::steady_clock::now();
  start_periodic_update_thread(
      [log] {
        const auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::lock_guard lock(log->mutex);
        log->runs.emplace_back(begin, std::chrono::steady_clock::now());
      },
      std::chrono::milliseconds(50), std::chrono::milliseconds(40));
  // Polls every 10 ms, for up to about five seconds, until three runs are logged.
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(log->mutex);
    if (log->runs.size() >= 3) break;
  }
  std::lock_guard lock(log->mutex);
  ASSERT_GE(log->runs.size(), 3u);
  EXPECT_GE(log->runs[0].first - start, std::chrono::milliseconds(50));
  for (std::size_t i = 1; i < log->runs.size(); ++i) {
    // Each gap is measured from the end of the previous run: with 30 ms runs, a 40 ms period
    // counted from the start would leave only a 10 ms gap and fail here.
    EXPECT_GE(log->runs[i].first - log->runs[i - 1].second, std::chrono::milliseconds(40));
  }
}

}  // namespace
}  // namespace quindo::updates
