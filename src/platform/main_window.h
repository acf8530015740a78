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
#include "platform/permission_prompt.h"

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
  // The question for a capture request left to the user (top-level address of the main view);
  // nullopt denies without asking.
  std::function<std::optional<PromptTexts>(const std::optional<std::string>& top_level)>
      media_prompt;
  // The file to write a download to; nullopt fails the download.
  std::function<std::optional<std::string>(const std::string& address,
                                           const std::string& suggested)>
      download_destination;
  // At the end of a download, with the file it was written to (empty when unknown).
  std::function<void(bool success, const std::string& destination)> download_finished;
  // After a close request was refused and the window hidden.
  std::function<void()> close_requested;
  // The web process ended; the page is gone.
  std::function<void()> web_process_ended;
  // A top-level load failed with this error (domain as the GError quark's text): the address to
  // show instead, or nullopt for the engine's own error page.
  std::function<std::optional<std::string>(const std::string& domain, int code)>
      replace_failed_load;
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
  // activation_token: the one a notification daemon or a launcher gave for this request, which
  // lets the compositor hand the focus over (xdg-activation on Wayland, startup id on X11).
  void bring_forward(const std::string& activation_token = {});
  void hide();
  void load(const std::string& address);
  std::optional<std::string> current_address() const;
  // Critical attention (X11 urgency) or none; other display backends have no such hint.
  void request_attention(bool critical);
  // Asks the start page, if shown, to check the server now rather than at its countdown's end. A
  // service page is never touched: it may be holding a call.
  void retry_start_page();

 private:
  MainWindow() = default;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_close_request(GtkWindow*, gpointer self);
  static gboolean remap_if_refused(gpointer self);
  bool has_compositor_focus() const;
  static void on_download_started(WebKitNetworkSession*, WebKitDownload*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  // Asks the user about a capture request; answers it when they do.
  void ask_about_capture(WebKitPermissionRequest* request, const std::optional<std::string>& top);

  GtkWindow* window_ = nullptr;  // owned by the application
  WebKitWebView* view_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  gulong download_handler_ = 0;
  bool prompt_open_ = false;
  guint remap_check_ = 0;  // pending check that a Wayland activation took effect
  MainWindowHooks hooks_;
};

}  // namespace quindo::platform
