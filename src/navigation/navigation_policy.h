// What the main window may load, open in a new window or capture, and which refused addresses go
// to the system opener. Plain decisions: the platform layer performs the loads and the opening.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace quindo::navigation {

enum class NavigationAnswer { Allow, Refuse };
enum class NewWindowAnswer { Allow, Deny };
enum class MediaAnswer { Grant, Deny, Ask };

// The kinds of device one capture request asks for; several may be set at once.
struct MediaRequest {
  bool microphone = false;
  bool camera = false;
  bool other = false;
};

// The scheme under which the shell serves its own start page.
inline constexpr std::string_view kAppScheme = "quindo";

// Each decision takes the address as the engine reports it. An address that does not parse is
// refused (or denied) and nothing is opened. `open_externally` is the whole serialised address to
// hand to the system opener, set only for the schemes tel, mailto, http and https.
struct NavigationDecision {
  NavigationAnswer answer;
  std::optional<std::string> open_externally;
};

struct NewWindowDecision {
  NewWindowAnswer answer;
  std::optional<std::string> open_externally;
};

// `trusted` is the list of trusted origin texts of the current settings.
NavigationDecision decide_navigation(std::string_view address,
                                     const std::vector<std::string>& trusted);

NewWindowDecision decide_new_window(std::string_view address,
                                    const std::vector<std::string>& trusted);

// The address to hand to the system opener, or nullopt for a scheme we never hand over.
std::optional<std::string> external_target(const url::Url& address);

// `top_level_address` is the page shown at the top of the main window (nullopt when the engine
// cannot tell); `current_server_origin` is the origin text of the current server address.
MediaAnswer decide_media_capture(const MediaRequest& request,
                                 std::optional<std::string_view> top_level_address,
                                 std::string_view current_server_origin);

// Who to name when the user is asked about a capture request: the origin of the page shown at
// the top of the main window (the engine does not say which frame asked; a frame can only ask
// when that page delegates the right to it). nullopt, and the request is denied unasked, when
// the address is unknown or its origin opaque.
std::optional<std::string> capture_requester(std::optional<std::string_view> top_level_address);

}  // namespace quindo::navigation
