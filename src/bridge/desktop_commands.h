// The nine desktop commands pages call, and the desktop effects behind them: notifications, the
// incoming-call alert, the tray and badge indicators, the server origin grant.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "bridge/desktop.h"
#include "bridge/ipc_call.h"
#include "bridge/permissions.h"
#include "state/app_state.h"

namespace quindo {

// Limits, in characters, of what a notification shows.
inline constexpr std::size_t kNotificationTitleMax = 80;
inline constexpr std::size_t kNotificationBodyMax = 200;
inline constexpr std::size_t kStatusMax = 60;

using CommandReply = std::function<void(bool ok, const std::string& payload)>;

class DesktopCommands {
 public:
  DesktopCommands(AppState& state, PermissionAuthority& authority, Desktop& desktop)
      : state_(state), authority_(authority), desktop_(desktop) {}

  // Runs a decoded, permitted call. Every command but the server check answers before returning.
  void run(const CommandCall& call, CommandReply reply);

  // The desktop_info answer, compact JSON.
  std::string info_json() const;

  void show_notification(const std::string& title, const std::string& body,
                         NotificationKind kind = NotificationKind::Ordinary);
  void raise_incoming_call(const std::string& title, const std::string& body);
  void withdraw_call_attention();
  void refresh_indicators();
  // The same, once the current answer is out; refreshes asked for meanwhile make one.
  void refresh_indicators_after_answer();
  // Tray labels in the current language, the update item in its current state.
  void relabel_tray();
  // Lets pages of the address's origin call the service commands (server-1, server-2, ...).
  void grant_server_origin(const url::Url& address);

 private:
  std::string save_server(const std::string& text, bool* ok);
  void set_language(const std::string& lang);

  AppState& state_;
  PermissionAuthority& authority_;
  Desktop& desktop_;
  std::atomic<bool> refresh_pending_{false};
};

}  // namespace quindo
