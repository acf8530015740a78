// The main window: one GTK window holding the web view, its decision hooks and the window
// operations the rest of the program uses (bring forward, hide, load, attention).
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "navigation/navigation_policy.h"

namespace quindo::platform {

struct MainWindowHooks {
  // Whether the address may load in the main window (top level and frames).
  std::function<bool(const std::string& address)> allow_navigation;
  // Whether a page may open the address in a new window.
  std::function<bool(const std::string& address)> allow_new_window;
  // The microphone/camera answer; the top-level address is the main view's current one.
  std::function<navigation::MediaAnswer(const navigation::MediaRequest&,
                                        std::optional<std::string> top_level)>
      decide_media;
  // The file to write a download to; nullopt fails the download.
  std::function<std::optional<std::string>(const std::string& address,
                                           const std::string& suggested)>
      download_destination;
  std::function<void(bool success)> download_finished;
  // After a close request was refused and the window hidden.
  std::function<void()> close_requested;
  // The web process ended; the page is gone.
  std::function<void()> web_process_ended;
};

struct MainWindowConfig {
  std::string title;
  std::string first_address;
  std::string init_script;     // the page bridge, page world, top frame, document start
  std::string invoke_script;   // the page-side invoke, page world, before the bridge
  std::string channel_script;  // the isolated world's carrier of desktop calls
  bool visible = true;
  std::string warm_site;  // the service's address: its web process starts beside the start page
};

class MainWindow {
 public:
  static std::unique_ptr<MainWindow> create(GtkApplication* app, WebKitNetworkSession* session,
                                            const MainWindowConfig& config, MainWindowHooks hooks,
                                            std::string* error);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return window_; }

  // Unminimise, show, focus; each step tried whatever the one before did. Any thread.
  void bring_forward();
  void hide();
  void load(const std::string& address);
  std::optional<std::string> current_address() const;
  // Critical attention (X11 urgency) or none; other display backends have no such hint.
  void request_attention(bool critical);

 private:
  MainWindow() = default;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_close_request(GtkWindow*, gpointer self);
  static void on_download_started(WebKitNetworkSession*, WebKitDownload*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  // A page asked for a new window, by a link or a script: decided, then opened as a fresh view.
  void handle_new_window(const std::string& address);
  void open_secondary_window(const std::string& address);

  GtkWindow* window_ = nullptr;  // owned by the application
  WebKitWebView* view_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  gulong download_handler_ = 0;
  MainWindowHooks hooks_;
};

}  // namespace quindo::platform
