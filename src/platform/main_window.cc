#include "platform/main_window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include <utility>

#include "platform/app_scheme.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
#include "platform/popup_window.h"
#include "platform/web_view_setup.h"

namespace quindo::platform {
namespace {

constexpr int kWidth = 1180;
constexpr int kHeight = 780;
constexpr int kMinWidth = 380;
constexpr int kMinHeight = 560;

const char* kDownloadDone = "quindo-download-done";
// How long a compositor has to act on an activation before the window is mapped anew.
constexpr guint kActivationGraceMs = 1500;

// The start page listens for this event (ui/app.js); the check on the scheme keeps it there.
constexpr const char* kRetryScript =
    "if (location.protocol === 'quindo:') window.dispatchEvent(new Event('desktop-retry'));";

}  // namespace

std::unique_ptr<MainWindow> MainWindow::create(GtkApplication* app, WebKitNetworkSession* session,
                                               const MainWindowConfig& config,
                                               MainWindowHooks hooks, std::string* error) {
  std::unique_ptr<MainWindow> self(new MainWindow());
  self->hooks_ = std::move(hooks);
  self->session_ = session;

  self->content_ = adopt(webkit_user_content_manager_new());
  add_page_scripts(self->content_.get(), config.invoke_script, config.init_script,
                   config.channel_script);
  self->start_view_ = adopt(self->new_view());
  if (!self->start_view_) {
    if (error) *error = "la vue web n'a pas pu être créée";
    return nullptr;
  }

  choose_window_renderer(gdk_display_get_default());
  GtkWidget* window = gtk_application_window_new(app);
  self->window_ = GTK_WINDOW(window);
  gtk_window_set_title(self->window_, config.title.c_str());
  gtk_window_set_default_size(self->window_, kWidth, kHeight);
  gtk_widget_set_size_request(window, kMinWidth, kMinHeight);
  self->show_view(self->start_view_.get());
  // Placement is the window manager's under GTK 4 (it centres new windows on most desktops).

  g_signal_connect(self->window_, "close-request", G_CALLBACK(on_close_request), self.get());
  self->download_handler_ =
      g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), self.get());

  webkit_web_view_load_uri(self->start_view_.get(), config.first_address.c_str());
  if (!config.likely_service_address.empty()) {
    self->load_service(config.likely_service_address, /*requested=*/false);
  }
  if (config.visible) gtk_window_present(self->window_);
  return self;
}

WebKitWebView* MainWindow::new_view() {
  WebKitWebView* view = create_web_view(session_, content_.get(), /*main_view=*/true);
  if (!view) return nullptr;
  g_object_ref_sink(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  // Certificate errors come here too: load-failed-with-tls-errors, left unhandled, is followed by
  // load-failed with the TLS error.
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  return view;
}

void MainWindow::release_view(GObjectPtr<WebKitWebView> view) {
  if (!view) return;
  g_signal_handlers_disconnect_by_data(view.get(), this);
  if (is_shown(view.get())) gtk_window_set_child(window_, nullptr);
  // Never from inside one of the view's own signals, which may be running now.
  g_idle_add_once([](gpointer v) { g_object_unref(v); }, view.release());
}

void MainWindow::show_view(WebKitWebView* view) {
  if (is_shown(view)) return;
  gtk_window_set_child(window_, GTK_WIDGET(view));
  // The focus went with the view taken out: keys go to the page shown, without a click first.
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

bool MainWindow::is_shown(WebKitWebView* view) const {
  return view && gtk_window_get_child(window_) == GTK_WIDGET(view);
}

bool MainWindow::owns_view(WebKitWebView* view) const {
  return view && (view == start_view_.get() || view == service_view_.get());
}

void MainWindow::load_service(const std::string& address, bool requested) {
  if (!service_view_) service_view_ = adopt(new_view());
  if (!service_view_) return;
  service_address_ = address;
  service_requested_ = requested;
  service_committed_ = false;
  webkit_web_view_load_uri(service_view_.get(), address.c_str());
}

void MainWindow::move_on_to_service(const std::string& address) {
  if (service_view_ && address == service_address_) {
    // Already on its way, or there.
    service_requested_ = true;
    if (service_committed_) show_service();
    return;
  }
  load_service(address, /*requested=*/true);
}

void MainWindow::show_service() {
  if (!service_view_) return;
  service_requested_ = false;
  show_view(service_view_.get());
  dismiss_prompt(window_);
  release_view(std::move(start_view_));
}

void MainWindow::open_start_page(const std::string& address) {
  run_on_main([this, address] {
    if (!start_view_) start_view_ = adopt(new_view());
    if (!start_view_) return;
    webkit_web_view_load_uri(start_view_.get(), address.c_str());
    show_view(start_view_.get());
    // The service page goes: the start page moves on to a fresh one if the server answers.
    service_requested_ = false;
    release_view(std::move(service_view_));
  });
}

void MainWindow::drop_unshown_service() {
  if (!service_view_ || is_shown(service_view_.get()) || service_requested_) return;
  release_view(std::move(service_view_));
}

MainWindow::~MainWindow() {
  if (remap_check_) g_source_remove(remap_check_);
  if (session_ && download_handler_) g_signal_handler_disconnect(session_, download_handler_);
}

void MainWindow::bring_forward(const std::string& activation_token) {
  run_on_main([this, activation_token] {
    gtk_window_unminimize(window_);
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (!activation_token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) {
      // The focus request below activates the surface with this token instead of one of its own.
      gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
    }
#endif
    gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (!activation_token.empty() && surface && GDK_IS_X11_SURFACE(surface)) {
      // Presents with the timestamp the startup id carries, which the window manager trusts.
      gtk_window_set_startup_id(window_, activation_token.c_str());
    }
#endif
    // On Wayland without a token, GTK asks the compositor for one of its own, which a compositor
    // may refuse: then see remap_if_refused.
    gtk_window_present(window_);
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display) && !has_compositor_focus()) {
      if (remap_check_) g_source_remove(remap_check_);
      remap_check_ = g_timeout_add(kActivationGraceMs, remap_if_refused, this);
    }
#endif
  });
}

bool MainWindow::has_compositor_focus() const {
  // The toplevel's own state, as the compositor last set it: GTK's is-active follows keyboard
  // focus, which a seat without a keyboard never gives.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  return surface && gtk_widget_get_mapped(GTK_WIDGET(window_)) &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_FOCUSED) != 0;
}

gboolean MainWindow::remap_if_refused(gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->remap_check_ = 0;
  GtkWidget* widget = GTK_WIDGET(self->window_);
  // Wayland gives a client no way to unminimise or raise itself without the compositor's consent;
  // a window mapped anew is placed on top and, on GNOME, focused. Only a window the request did
  // not reach is remapped: one that became active is left alone.
  if (self->has_compositor_focus() || !gtk_widget_get_visible(widget)) return G_SOURCE_REMOVE;
  gtk_widget_set_visible(widget, FALSE);
  gtk_widget_set_visible(widget, TRUE);
  gtk_window_present(self->window_);
  return G_SOURCE_REMOVE;
}

void MainWindow::hide() {
  gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
}

std::optional<std::string> MainWindow::current_address() const {
  auto* shown = WEBKIT_WEB_VIEW(gtk_window_get_child(window_));
  const char* uri = shown ? webkit_web_view_get_uri(shown) : nullptr;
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

void MainWindow::retry_start_page() {
  const std::string start = std::string(kAppOrigin) + "/";
  for (WebKitWebView* view : {start_view_.get(), service_view_.get()}) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri || !g_str_has_prefix(uri, start.c_str())) continue;
    webkit_web_view_evaluate_javascript(view, kRetryScript, -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

gboolean MainWindow::on_close_request(GtkWindow*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->hide();
  if (self->hooks_.close_requested) self->hooks_.close_requested();
  return TRUE;  // refused: the window and its page stay
}

gboolean MainWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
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
    const std::string start = std::string(kAppOrigin) + "/";
    if (allow && view == self->start_view_.get() && !g_str_has_prefix(address.c_str(),
                                                                      start.c_str())) {
      // The start page moving on to the service (it has no frames): in the service's own view.
      webkit_policy_decision_ignore(decision);
      self->move_on_to_service(address);
    } else if (allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  // Allowed: the engine goes on to "create", where the new view is made.
  if (self->hooks_.allow_new_window && self->hooks_.allow_new_window(address)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                 gpointer data) {
  // Scripts that open a window (window.open) come here without a new-window policy decision;
  // links aimed at a new window come here after one. Both are decided here.
  auto* self = static_cast<MainWindow*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!self->hooks_.allow_new_window || !self->hooks_.allow_new_window(uri ? uri : "")) {
    return nullptr;
  }
  WebKitWebView* popup = create_popup_view(view);
  return popup ? GTK_WIDGET(popup) : nullptr;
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
      self->ask_about_capture(request, top);
      return TRUE;
  }
  return FALSE;
}

void MainWindow::ask_about_capture(WebKitPermissionRequest* request,
                                   const std::optional<std::string>& top) {
  std::optional<PromptTexts> texts;
  // One question at a time: a request made while the user is being asked is denied.
  if (!prompt_open_ && hooks_.media_prompt) texts = hooks_.media_prompt(top);
  if (!texts) {
    webkit_permission_request_deny(request);
    return;
  }
  prompt_open_ = true;
  auto held = std::make_shared<GObjectPtr<WebKitPermissionRequest>>(retain(request));
  ask_user(window_, *texts, [this, held](bool allow) {
    prompt_open_ = false;
    if (allow) {
      webkit_permission_request_allow(held->get());
    } else {
      webkit_permission_request_deny(held->get());
    }
  });
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (view == self->service_view_.get()) {
    self->service_committed_ = true;
    if (self->service_requested_) self->show_service();
  }
  // The page that asked is gone: so is its question.
  if (self->is_shown(view)) dismiss_prompt(self->window_);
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
                     if (win->hooks_.download_finished) win->hooks_.download_finished(false, "");
                   }),
                   self);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer w) {
                     auto* win = static_cast<MainWindow*>(w);
                     // "finished" follows "failed" too; the failure was already reported.
                     if (g_object_get_data(G_OBJECT(d), kDownloadDone)) return;
                     const char* destination = webkit_download_get_destination(d);
                     if (win->hooks_.download_finished) {
                       win->hooks_.download_finished(true, destination ? destination : "");
                     }
                   }),
                   self);
}

gboolean MainWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char*,
                                    GError* error, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!error || !self->hooks_.replace_failed_load) return FALSE;
  std::optional<std::string> instead =
      self->hooks_.replace_failed_load(g_quark_to_string(error->domain), error->code);
  const bool unshown_service = view == self->service_view_.get() && !self->is_shown(view);
  if (unshown_service && !self->service_requested_) {
    // Loaded ahead of the start page's own check, which tells the user what is wrong.
    if (instead) self->release_view(std::move(self->service_view_));
    return instead ? TRUE : FALSE;
  }
  if (!instead) {
    // The engine's error page, in the view the user is waiting for.
    if (unshown_service) self->service_requested_ = true;
    return FALSE;
  }
  // Loaded once the failed load has finished failing, not from inside its own signal.
  using Pending = std::pair<MainWindow*, std::string>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer d) -> gboolean {
        auto* pending = static_cast<Pending*>(d);
        pending->first->open_start_page(pending->second);
        return G_SOURCE_REMOVE;
      },
      new Pending(self, std::move(*instead)), [](gpointer d) { delete static_cast<Pending*>(d); });
  return TRUE;  // no engine error page
}

void MainWindow::on_web_process_terminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (view == self->service_view_.get() && !self->is_shown(view) && !self->service_requested_) {
    // Nobody was waiting for it yet: the start page moves on to a fresh one.
    self->release_view(std::move(self->service_view_));
    return;
  }
  dismiss_prompt(self->window_);
  if (self->hooks_.web_process_ended) self->hooks_.web_process_ended();
}

}  // namespace quindo::platform
