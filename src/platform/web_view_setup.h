// How every web view of the program is configured: engine settings for one always-on application,
// and the scripts the main view receives.
#pragma once

#include <webkit/webkit.h>

#include <string>

namespace quindo::platform {

// The main view gets media capture and WebRTC, and keeps full speed while hidden (an incoming call
// must ring at once). Secondary views get the plain defaults. Returns a floating-free new view.
WebKitWebView* create_web_view(WebKitNetworkSession* session, WebKitUserContentManager* content,
                               bool main_view);

// Page-world invoke then bridge, and the isolated world's channel; top frame, document start.
void add_page_scripts(WebKitUserContentManager* content, const std::string& invoke_script,
                      const std::string& bridge_script, const std::string& channel_script);

inline constexpr const char* kChannelWorld = "quindo-desktop-channel";

}  // namespace quindo::platform
