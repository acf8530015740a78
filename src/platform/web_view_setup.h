// How every web view of the program is configured: engine settings for one always-on application,
// and the scripts the main view receives.
#pragma once

#include <webkit/webkit.h>

#include <string>

namespace quindo::platform {

// Whether a GPU can draw GL here. Without one, Mesa draws GL on the processor, and GL compositing
// then costs more memory and start-up time than drawing in software; the window and its views draw
// in software instead. LIBGL_ALWAYS_SOFTWARE counts as no GPU.
bool gpu_available();

// Before the first window is shown: lets GTK draw windows with cairo when there is no GPU, unless
// GSK_RENDERER says otherwise.
void choose_window_renderer(GdkDisplay* display);

// The main view gets media capture and WebRTC, and keeps full speed while hidden (an incoming call
// must ring at once). Secondary views get the plain defaults. A view related to another shares its
// web process and network session (`session` is then unused). Returns a floating new view.
WebKitWebView* create_web_view(WebKitNetworkSession* session, WebKitUserContentManager* content,
                               bool main_view, WebKitWebView* related = nullptr);

// Page-world invoke then bridge, and the isolated world's channel; top frame, document start.
void add_page_scripts(WebKitUserContentManager* content, const std::string& invoke_script,
                      const std::string& bridge_script, const std::string& channel_script);

inline constexpr const char* kChannelWorld = "quindo-desktop-channel";

}  // namespace quindo::platform
