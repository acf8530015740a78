#include "platform/web_view_setup.h"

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

WebKitWebView* create_web_view(WebKitNetworkSession* session, WebKitUserContentManager* content,
                               bool main_view) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (main_view) {
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_mediasource(settings, TRUE);
    // The page must keep its cadence while the window is hidden: calls ring through it.
    disable_feature(settings, "HiddenPageDOMTimerThrottling");
    disable_feature(settings, "DOMTimersThrottling");
    disable_feature(settings, "PageVisibilityBasedProcessSuppression");
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                            "user-content-manager", content, "settings", settings,
                                            nullptr));
  g_object_unref(settings);
  return view;
}

void add_page_scripts(WebKitUserContentManager* content, const std::string& invoke_script,
                      const std::string& bridge_script, const std::string& channel_script) {
  const auto add = [content](const std::string& source, const char* world) {
    g_autoptr(WebKitUserScript) script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
  };
  add(channel_script, kChannelWorld);
  add(invoke_script, nullptr);
  add(bridge_script, nullptr);
}

}  // namespace quindo::platform
