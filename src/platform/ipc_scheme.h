// The page-to-desktop channel: POST ipc://localhost/<command> with a JSON body, sent from the
// bridge's isolated script world. The engine's Origin header and the sending web view identify
// the caller; the handler decides, runs, and answers once.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quindo::platform {

struct IpcRequest {
  WebKitWebView* view = nullptr;  // the web view that sent it (not owned)
  std::string method;
  std::optional<std::string> origin;  // absent when the engine sent no Origin header
  std::string command;
  // document.domain of the calling document, as the bridge's isolated world read it ("domain"
  // query parameter); absent when the request did not say.
  std::optional<std::string> document_domain;
  std::string body;
  bool body_too_large = false;
};

// Answers the request: a JSON value text on success, or one error text. Call once, on the main
// thread.
using IpcReply = std::function<void(bool ok, const std::string& payload)>;
using IpcHandler = std::function<void(const IpcRequest&, IpcReply)>;

void register_ipc_scheme(WebKitWebContext* context, IpcHandler handler);

// The channel script with this run's secret in place of __QUINDO_CHANNEL_TOKEN__. Only requests
// that carry it (in their Content-Type) have their body read: the engine cannot hand over a body
// holding blobs without crashing, and only the bridge's own world is sure to send plain text.
std::string with_channel_token(std::string_view channel_script);

}  // namespace quindo::platform
