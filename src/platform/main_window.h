// The main window: one GTK window showing the start page or the service, its decision hooks and the
// window operations the rest of the program uses (bring forward, hide, load, attention).
//
// The start page and the service live in two web views of their own, one shown at a time, so that
// no view ever navigates from the start page to the service: the engine treats such a jump as a
// process swap and from then on keeps a spare web process warm that this window never uses. The
// service's view may start loading its first page while the start page checks the server; it is
// shown only once the start page moves on to it.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "navigation/navigation_policy.h"
#include "platform/gobject_ptr.h"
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
  // The page the start page will most likely move on to (the service's login page): loaded beside
  // it, hidden, and dropped if the start page goes elsewhere or finds the server unreachable.
  std::string likely_service_address;
};

class MainWindow {
 public:
  static std::unique_ptr<MainWindow> create(GtkApplication* app, WebKitNetworkSession* session,
                                            const MainWindowConfig& config, MainWindowHooks hooks,
                                            std::string* error);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Whether the view is one of this window's own pages (the start page or the service).
  bool owns_view(WebKitWebView* view) const;
  GtkWindow* window() const { return window_; }

  // Unminimise, show, focus; each step tried whatever the one before did. Any thread.
  // activation_token: the one a notification daemon or a launcher gave for this request, which
  // lets the compositor hand the focus over (xdg-activation on Wayland, startup id on X11).
  void bring_forward(const std::string& activation_token = {});
  void hide();
  // Shows a page of the start page (an address of the application origin). Any thread.
  void open_start_page(const std::string& address);
  std::optional<std::string> current_address() const;
  // Critical attention (X11 urgency) or none; other display backends have no such hint.
  void request_attention(bool critical);
  // Asks the start page, if shown, to check the server now rather than at its countdown's end. A
  // service page is never touched: it may be holding a call.
  void retry_start_page();
  // The start page found the server unreachable: a service page loading beside it is not wanted.
  void drop_unshown_service();

 private:
  MainWindow() = default;
  WebKitWebView* new_view();
  // Stops following the view and lets it go once the engine's current signal is over.
  void release_view(GObjectPtr<WebKitWebView> view);
  void show_view(WebKitWebView* view);
  bool is_shown(WebKitWebView* view) const;
  // Loads the service's page in its view; shown at its commit if `requested`.
  void load_service(const std::string& address, bool requested);
  // The start page asked to move on to this address.
  void move_on_to_service(const std::string& address);
  void show_service();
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
  GObjectPtr<WebKitUserContentManager> content_;  // the scripts every page of the window gets
  GObjectPtr<WebKitWebView> start_view_;          // while the start page is up
  GObjectPtr<WebKitWebView> service_view_;        // the service: shown, or getting ready
  std::string service_address_;  // what the service's view was asked to load
  bool service_requested_ = false;  // the start page moved on to it: show it at its commit
  bool service_committed_ = false;
  WebKitNetworkSession* session_ = nullptr;
  gulong download_handler_ = 0;
  bool prompt_open_ = false;
  guint remap_check_ = 0;  // pending check that a Wayland activation took effect
  MainWindowHooks hooks_;
};

}  // namespace quindo::platform
