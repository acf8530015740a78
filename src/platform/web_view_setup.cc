#include "platform/web_view_setup.h"

#include "platform/ipc_scheme.h"

namespace quindo::platform {
namespace {

void disable_feature(WebKitSettings* settings, const char* identifier) {
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
      return;
    }
  }
}

}  // namespace

bool gpu_available() {
  // Read once: the answer decides how every later window and view draws.
  static const bool available = [] {
    const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced && *forced && g_strcmp0(forced, "0") != 0 &&
        g_ascii_strcasecmp(forced, "false") != 0) {
      return false;
    }
    // Mesa reaches a GPU through a DRM render node; the proprietary NVIDIA driver through its own.
    if (g_autoptr(GDir) dri = g_dir_open("/dev/dri", 0, nullptr)) {
      while (const char* name = g_dir_read_name(dri)) {
        if (g_str_has_prefix(name, "renderD")) return true;
      }
    }
    return g_file_test("/dev/nvidia0", G_FILE_TEST_EXISTS) != FALSE;
  }();
  return available;
}

void choose_window_renderer(GdkDisplay* display) {
  if (!display || gpu_available() || g_getenv("GSK_RENDERER")) return;
  // GTK reads a renderer name from the display before its own default (its inspector does too).
  g_object_set_data_full(G_OBJECT(display), "gsk-renderer", g_strdup("cairo"), g_free);
}

WebKitWebView* create_web_view(WebKitNetworkSession* session, WebKitUserContentManager* content,
                               bool main_view, WebKitWebView* related) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (!gpu_available()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (main_view) {
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_mediasource(settings, TRUE);
    // The page must keep its cadence while the window is hidden: calls ring through it.
    disable_feature(settings, "HiddenPageDOMTimerThrottling");
    disable_feature(settings, "DOMTimersThrottling");
    disable_feature(settings, "PageVisibilityBasedProcessSuppression");
  }
  // The ring comes from the page, usually long after any click or before any (a start at login):
  // the main view may play sound without a gesture. Other windows keep the engine's default.
  g_autoptr(WebKitWebsitePolicies) policies =
      main_view
          ? webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr)
          : webkit_website_policies_new();
  auto* view = WEBKIT_WEB_VIEW(
      related
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                         content, "settings", settings, "website-policies", policies, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager",
                         content, "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(settings);
  return view;
}

void add_page_scripts(WebKitUserContentManager* content, const std::string& invoke_script,
                      const std::string& bridge_script, const std::string& channel_script) {
  const auto add = [content](const std::string& source, const char* world) {
    g_autoptr(WebKitUserScript) script =
        world
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
  };
  add(with_channel_token(channel_script), kChannelWorld);
  add(invoke_script, nullptr);
  add(bridge_script, nullptr);
}

}  // namespace quindo::platform
