#include "navigation/navigation_policy.h"

#include <algorithm>

namespace quindo::navigation {
namespace {

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// An opaque origin serialises as "null"; it never names the user's space, whatever the list holds.
bool is_trusted(const url::Url& address, const std::vector<std::string>& trusted) {
  const url::Origin origin = url::origin_of(address);
  if (origin.opaque) return false;
  const std::string text = origin.serialize();
  return std::find(trusted.begin(), trusted.end(), text) != trusted.end();
}

bool may_load(const url::Url& address, const std::vector<std::string>& trusted) {
  const std::string& scheme = address.scheme;
  if (scheme == kAppScheme || scheme == "about") return true;
  // The origin of a blob address is the one of the address it wraps.
  if (scheme == "blob" || is_web_scheme(scheme)) return is_trusted(address, trusted);
  return false;
}

MediaAnswer decide_microphone(std::optional<std::string_view> top_level_address,
                              std::string_view current_server_origin) {
  if (!top_level_address) return MediaAnswer::Deny;
  const std::optional<url::Url> page = url::parse(*top_level_address);
  if (!page || !is_web_scheme(page->scheme)) return MediaAnswer::Deny;
  const url::Origin origin = url::origin_of(*page);
  if (origin.opaque || origin.serialize() != current_server_origin) return MediaAnswer::Deny;
  return MediaAnswer::Grant;
}

}  // namespace

std::optional<std::string> external_target(const url::Url& address) {
  const std::string& scheme = address.scheme;
  if (scheme == "tel" || scheme == "mailto" || is_web_scheme(scheme)) return address.serialize();
  return std::nullopt;
}

NavigationDecision decide_navigation(std::string_view address,
                                     const std::vector<std::string>& trusted) {
  const std::optional<url::Url> parsed = url::parse(address);
  if (!parsed) return {NavigationAnswer::Refuse, std::nullopt};
  if (may_load(*parsed, trusted)) return {NavigationAnswer::Allow, std::nullopt};
  return {NavigationAnswer::Refuse, external_target(*parsed)};
}

NewWindowDecision decide_new_window(std::string_view address,
                                    const std::vector<std::string>& trusted) {
  const std::optional<url::Url> parsed = url::parse(address);
  if (!parsed) return {NewWindowAnswer::Deny, std::nullopt};
  // Only the user's space opens in a window of our own; the start page, about: and blob: never do.
  if (is_web_scheme(parsed->scheme) && is_trusted(*parsed, trusted)) {
    return {NewWindowAnswer::Allow, std::nullopt};
  }
  return {NewWindowAnswer::Deny, external_target(*parsed)};
}

MediaAnswer decide_media_capture(const MediaRequest& request,
                                 std::optional<std::string_view> top_level_address,
                                 std::string_view current_server_origin) {
  // Each kind asked for is decided on its own; one denial denies the whole request.
  std::vector<MediaAnswer> answers;
  if (request.microphone) {
    answers.push_back(decide_microphone(top_level_address, current_server_origin));
  }
  if (request.camera) answers.push_back(MediaAnswer::Deny);
  // A request naming no kind we know is some other kind: the system asks the user.
  if (request.other || answers.empty()) answers.push_back(MediaAnswer::Ask);

  const auto has = [&](MediaAnswer a) {
    return std::find(answers.begin(), answers.end(), a) != answers.end();
  };
  if (has(MediaAnswer::Deny)) return MediaAnswer::Deny;
  return has(MediaAnswer::Ask) ? MediaAnswer::Ask : MediaAnswer::Grant;
}

std::optional<std::string> capture_requester(std::optional<std::string_view> top_level_address) {
  if (!top_level_address) return std::nullopt;
  const std::optional<url::Url> page = url::parse(*top_level_address);
  if (!page) return std::nullopt;
  const url::Origin origin = url::origin_of(*page);
  if (origin.opaque) return std::nullopt;
  return origin.serialize();
}

}  // namespace quindo::navigation
