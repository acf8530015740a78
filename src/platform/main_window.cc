#include "platform/main_window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include "platform/main_thread.h"
#include "platform/web_view_setup.h"

namespace quindo::platform {
namespace {

constexpr int kWidth = 1180;
constexpr int kHeight = 780;
constexpr int kMinWidth = 380;
constexpr int kMinHeight = 560;

const char* kDownloadDone = "quindo-download-done";

}  // namespace

std::unique_ptr<MainWindow> MainWindow::create(GtkApplication* app, WebKitNetworkSession* session,
                                               const MainWindowConfig& config,
                                               MainWindowHooks hooks, std::string* error) {
  std::unique_ptr<MainWindow> self(new MainWindow());
  self->hooks_ = std::move(hooks);
  self->session_ = session;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_page_scripts(content, config.invoke_script, config.init_script, config.channel_script);
  self->view_ = create_web_view(session, content, /*main_view=*/true);
  g_object_unref(content);
  if (!self->view_) {
    if (error) *error = "la vue web n'a pas pu être créée";
    return nullptr;
  }

  choose_window_renderer(gdk_display_get_default());
  GtkWidget* window = gtk_application_window_new(app);
  self->window_ = GTK_WINDOW(window);
  gtk_window_set_title(self->window_, config.title.c_str());
  gtk_window_set_default_size(self->window_, kWidth, kHeight);
  gtk_widget_set_size_request(window, kMinWidth, kMinHeight);
  gtk_window_set_child(self->window_, GTK_WIDGET(self->view_));
  // Placement is the window manager's under GTK 4 (it centres new windows on most desktops).

  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
  g_signal_connect(self->view_, "create", G_CALLBACK(on_create), self.get());
  g_signal_connect(self->view_, "permission-request", G_CALLBACK(on_permission_request),
                   self.get());
  g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   self.get());
  g_signal_connect(self->window_, "close-request", G_CALLBACK(on_close_request), self.get());
  self->download_handler_ =
      g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), self.get());

  if (!config.warm_site.empty()) warm_process_for_site(self->view_, config.warm_site);
  webkit_web_view_load_uri(self->view_, config.first_address.c_str());
  if (config.visible) gtk_window_present(self->window_);
  return self;
}

MainWindow::~MainWindow() {
  if (session_ && download_handler_) g_signal_handler_disconnect(session_, download_handler_);
}

void MainWindow::bring_forward() {
  run_on_main([this] {
    gtk_window_unminimize(window_);
    gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
    gtk_window_present(window_);
  });
}

void MainWindow::hide() {
  gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
}

void MainWindow::load(const std::string& address) {
  run_on_main([this, address] { webkit_web_view_load_uri(view_, address.c_str()); });
}

std::optional<std::string> MainWindow::current_address() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

void MainWindow::request_attention(bool critical) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  if (surface && GDK_IS_X11_SURFACE(surface)) {
    gdk_x11_surface_set_urgency_hint(surface, critical ? TRUE : FALSE);
  }
#else
  (void)critical;
#endif
}

gboolean MainWindow::on_close_request(GtkWindow*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->hide();
  if (self->hooks_.close_requested) self->hooks_.close_requested();
  return TRUE;  // refused: the window and its page stay
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the engine's default (show, or download what it cannot show)
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = uri ? uri : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    const bool allow = self->hooks_.allow_navigation && self->hooks_.allow_navigation(address);
    if (allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  self->handle_new_window(address);
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // Scripts that open a window (window.open) come here without a new-window policy decision.
  auto* self = static_cast<MainWindow*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  self->handle_new_window(uri ? uri : "");
  // A view related to ours would inherit its scripts and channel: the page gets no handle.
  return nullptr;
}

void MainWindow::handle_new_window(const std::string& address) {
  // A new window never shares the main view's scripts, channel or hooks: it is a fresh view.
  const bool allow = hooks_.allow_new_window && hooks_.allow_new_window(address);
  if (allow) open_secondary_window(address);
}

void MainWindow::open_secondary_window(const std::string& address) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view = create_web_view(session_, content, /*main_view=*/false);
  g_object_unref(content);
  if (!view) return;
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 720);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  g_signal_connect(view, "notify::title",
                   G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                     const char* title = webkit_web_view_get_title(v);
                     gtk_window_set_title(GTK_WINDOW(w), title ? title : "");
                   }),
                   window);
  webkit_web_view_load_uri(view, address.c_str());
  gtk_window_present(GTK_WINDOW(window));
}

gboolean MainWindow::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                           gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;  // the engine's default
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  navigation::MediaRequest kinds;
  kinds.microphone = webkit_user_media_permission_is_for_audio_device(media);
  kinds.camera = webkit_user_media_permission_is_for_video_device(media);
  kinds.other = webkit_user_media_permission_is_for_display_device(media);
  std::optional<std::string> top;
  if (const char* uri = webkit_web_view_get_uri(view); uri && *uri) top = uri;
  const navigation::MediaAnswer answer = self->hooks_.decide_media
                                             ? self->hooks_.decide_media(kinds, top)
                                             : navigation::MediaAnswer::Deny;
  switch (answer) {
    case navigation::MediaAnswer::Grant:
      webkit_permission_request_allow(request);
      return TRUE;
    case navigation::MediaAnswer::Deny:
      webkit_permission_request_deny(request);
      return TRUE;
    case navigation::MediaAnswer::Ask:
      return FALSE;
  }
  return FALSE;
}

void MainWindow::on_download_started(WebKitNetworkSession*, WebKitDownload* download,
                                     gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(
      download, "decide-destination",
      G_CALLBACK(+[](WebKitDownload* d, const char* suggested, gpointer w) -> gboolean {
        auto* win = static_cast<MainWindow*>(w);
        WebKitURIRequest* req = webkit_download_get_request(d);
        const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
        std::optional<std::string> path;
        if (win->hooks_.download_destination) {
          path = win->hooks_.download_destination(uri ? uri : "", suggested ? suggested : "");
        }
        if (!path) {
          webkit_download_cancel(d);
          return TRUE;
        }
        webkit_download_set_destination(d, path->c_str());
        return TRUE;
      }),
      self);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer w) {
                     auto* win = static_cast<MainWindow*>(w);
                     g_object_set_data(G_OBJECT(d), kDownloadDone, GINT_TO_POINTER(1));
                     if (win->hooks_.download_finished) win->hooks_.download_finished(false);
                   }),
                   self);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer w) {
                     auto* win = static_cast<MainWindow*>(w);
                     // "finished" follows "failed" too; the failure was already reported.
                     if (g_object_get_data(G_OBJECT(d), kDownloadDone)) return;
                     if (win->hooks_.download_finished) win->hooks_.download_finished(true);
                   }),
                   self);
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                           gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->hooks_.web_process_ended) self->hooks_.web_process_ended();
}

}  // namespace quindo::platform
