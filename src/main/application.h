// The running program: assembles the application state, the window, the tray, the page channel
// and the update checks, and implements the desktop facilities the commands use.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/desktop.h"
#include "bridge/desktop_commands.h"
#include "bridge/permissions.h"
#include "navigation/reload_backoff.h"
#include "platform/gobject_ptr.h"
#include "platform/ipc_scheme.h"
#include "platform/main_window.h"
#include "platform/notifier.h"
#include "platform/reach_events.h"
#include "platform/tray.h"
#include "state/app_state.h"
#include "updates/update_flow.h"

namespace quindo {

class Application final : public Desktop {
 public:
  // failure_fd: the standard error the program was started with (for a restarted program).
  Application(bool start_hidden, std::vector<std::string> argv, int failure_fd);
  ~Application() override;

  // The setup steps, in order; false with a reason fails the start.
  bool setup(GtkApplication* app, GDBusConnection* bus, std::string* error);
  // A second launch or the launcher: bring the window forward.
  void reopen(const std::string& activation_token);

  // Desktop facilities.
  void notify(const std::string& title, const std::string& body, NotificationKind kind) override;
  void bring_forward() override;
  void request_attention(bool critical) override;
  void set_tray_tooltip(const std::string& text) override;
  void set_tray_title(const std::optional<std::string>& title) override;
  void set_badge(std::optional<std::uint32_t> count) override;
  void set_menu_label(const std::string& id, const std::string& text) override;
  void check_reachability(std::string address,
                          std::function<void(std::optional<std::string>)> done) override;
  void after_answer(std::function<void()> work) override;

 private:
  void handle_ipc(const platform::IpcRequest& request, platform::IpcReply reply);
  void handle_menu(const std::string& id);
  void handle_close();
  void open_start_page(const std::string& path);
  void first_start_autostart();
  void toggle_autostart();
  void start_manual_update_check();
  void restart();
  // Replaces this process (same pid) by the bundle's program with the same arguments; returns
  // only when that fails.
  void exec_bundle_program(const std::filesystem::path& bundle);
  platform::MainWindowHooks window_hooks();
  bool build_tray(bool autostart_on, std::string* error);
  void reload_after_crash();

  const bool start_hidden_;
  const int failure_fd_;
  const std::vector<std::string> argv_;
  std::filesystem::path exe_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<PermissionAuthority> authority_;
  std::unique_ptr<DesktopCommands> commands_;
  std::unique_ptr<platform::MainWindow> window_;
  std::unique_ptr<platform::StatusTray> tray_;
  std::unique_ptr<platform::ReachEvents> reach_;
  std::unique_ptr<platform::Notifier> notifier_;
  std::unique_ptr<updates::UpdateFlowContext> update_context_;
  platform::GObjectPtr<WebKitNetworkSession> session_;
  // Main thread only.
  navigation::ReloadBackoff reload_backoff_;
  bool reload_pending_ = false;
  // Work waiting for the answers in flight to go out, and the idle source that runs it.
  std::vector<std::function<void()>> after_answer_;
  guint after_answer_source_ = 0;
};

}  // namespace quindo
