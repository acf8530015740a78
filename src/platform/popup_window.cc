#include "platform/popup_window.h"

#include "platform/web_view_setup.h"

namespace quindo::platform {
namespace {

// The size of a window whose page asked for none.
constexpr int kDefaultWidth = 1000;
constexpr int kDefaultHeight = 720;
constexpr int kMinSide = 100;  // the web's own floor for a window opened by script

void on_ready_to_show(WebKitWebView* view, gpointer data) {
  GtkWindow* window = GTK_WINDOW(data);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  // GTK 4 leaves the place of a window to the compositor: only the size can be honoured.
  const int width = geometry.width > 0 ? MAX(geometry.width, kMinSide) : kDefaultWidth;
  const int height = geometry.height > 0 ? MAX(geometry.height, kMinSide) : kDefaultHeight;
  gtk_window_set_default_size(window, width, height);
  gtk_window_present(window);
}

// A related view is built from its opener's set-up, autoplay policy included: each page of the
// window gets the engine's default again, so only the main window may ring without a click.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  g_autoptr(WebKitWebsitePolicies) policies = webkit_website_policies_new();
  webkit_policy_decision_use_with_policies(decision, policies);
  return TRUE;
}

void on_close(WebKitWebView*, gpointer data) {
  gtk_window_destroy(GTK_WINDOW(data));
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(data), title ? title : "");
}

}  // namespace

WebKitWebView* create_popup_view(WebKitWebView* opener) {
  // A content manager of its own: a related view would otherwise share the opener's, and with it
  // the desktop bridge and channel.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* view = create_web_view(nullptr, content, /*main_view=*/false, opener);
  g_object_unref(content);
  if (!view) return nullptr;
  GtkWidget* window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));  // the window owns the view
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), window);
  return view;
}

}  // namespace quindo::platform
