// When the program checks for updates, what it holds between download and installation, and what
// the user is told. The shell supplies its services through UpdateFlowContext.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.h"
#include "common/guarded.h"
#include "updates/package_install.h"
#include "updates/pending_update.h"

namespace quindo::updates {

struct UpdateFlowContext {
  // The normalised text of the current server address (no trailing "/"), read at each check.
  std::function<std::string()> server_address_text;
  // French template in, text to show out; "{version}" is filled in afterwards.
  std::function<std::string(std::string_view)> translate;
  std::function<void(const std::string& title, const std::string& body)> show_notification;
  // Sets the tray menu's update item text (the shell takes the item's lock).
  std::function<void(const std::string& text)> set_update_label;
  // Restarts the program from the bundle just installed; does not return on success.
  std::function<void()> restart;
  // The running application's bundle; nullopt when the program does not run from one.
  std::function<std::optional<std::filesystem::path>()> bundle_dir;
  Guarded<std::optional<PendingUpdate>>& pending;

  std::string running_version = std::string(config::kVersion);
  std::string public_key = std::string(config::kUpdatePublicKey);
  std::optional<std::string> bundle_name;  // a folder install has no package kind
  std::string extra_ca_file = std::string(config::kTestCaFile);
  // Whether this copy may replace itself (a bundle of the user's own); unset: it may. A copy that
  // may not checks only when asked and points to the system's package manager.
  std::function<bool()> can_update_itself{};
  // The proxies the system's settings give for an address (GIO's resolver); unset: direct.
  std::function<std::vector<std::string>(const std::string& url)> proxies_for{};
  std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
  InstallOptions install_options{};
  // Held for the whole of a check: a check asked for while one runs does not start; the user's
  // request is kept in `check_asked` and answered by the check under way.
  std::shared_ptr<std::mutex> check_running = std::make_shared<std::mutex>();
  std::shared_ptr<std::atomic<bool>> check_asked = std::make_shared<std::atomic<bool>>(false);
};

// One complete check; blocking, meant for a worker thread. `manual` decides which notifications
// are shown. While another check runs, a manual request starts none: the running check reports to
// the user instead (or, past its answer, one more check runs after it).
void check_for_update(bool manual, UpdateFlowContext& context);

// Installs the pending update and restarts; returns when there was nothing to install or the
// installation or the restart failed (the previous bundle is then back in place). Runs on the UI
// thread.
void install_pending_update(UpdateFlowContext& context);

// Runs `run_check` after `first_delay`, then again `interval` after the end of each run, on a
// detached thread that lasts as long as the process.
void start_periodic_update_thread(std::function<void()> run_check,
                                  std::chrono::milliseconds first_delay = std::chrono::seconds(30),
                                  std::chrono::milliseconds interval = std::chrono::hours(6));

}  // namespace quindo::updates
