/*
 * Shapes the notification handed to the desktop daemon and tracks the ids it gave back.
 * notification_form escapes only the body and only when the daemon reads markup, marks incoming
 * calls critical with the call.incoming category, and adds the default action to every
 * notification. SentNotifications is a bounded first-in first-out list of ids, each with the token
 * announced for a click, which activate hands out once.
 */
#include "bridge/notification_form.h"

#include <algorithm>

namespace quindo {

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte; UTF-8 multi-byte sequences never contain these bytes, so they pass through
  // intact. "a<b" becomes "a&lt;b".
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool reads_body_markup(const std::vector<std::string>& capabilities) {
  return std::find(capabilities.begin(), capabilities.end(), "body-markup") != capabilities.end();
}

NotificationForm notification_form(NotificationKind kind, std::string_view title,
                                   std::string_view body, bool body_markup,
                                   std::string_view open_label) {
  NotificationForm form;
  form.summary = std::string(title);
  form.body = body_markup ? escape_markup(body) : std::string(body);
  if (kind == NotificationKind::IncomingCall) {
    form.urgency = 2;
    form.category = "call.incoming";
  }
  form.actions.emplace_back(std::string(kDefaultAction), std::string(open_label));
  return form;
}

SentNotifications::Entry* SentNotifications::find(std::uint32_t id) {
  for (auto& e : entries_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

void SentNotifications::add(std::uint32_t id) {
  // With capacity 0 nothing is tracked, so every activate returns nullopt.
  if (capacity_ == 0) return;
  if (Entry* e = find(id)) {
    e->token.clear();  // a replaced notification starts afresh
    return;
  }
  // When full the oldest id goes: capacity 2 holding 1, 2 keeps 2, 3 after add(3).
  if (entries_.size() == capacity_) entries_.pop_front();
  entries_.push_back({id, {}});
}

void SentNotifications::forget(std::uint32_t id) {
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

bool SentNotifications::contains(std::uint32_t id) const {
  return std::any_of(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
}

void SentNotifications::set_token(std::uint32_t id, std::string token) {
  if (Entry* e = find(id)) e->token = std::move(token);
}

std::optional<std::string> SentNotifications::activate(std::uint32_t id) {
  Entry* e = find(id);
  if (!e) return std::nullopt;
  // The token is taken and left empty, so a second click on the same id yields an empty string
  // rather than nullopt.
  return std::exchange(e->token, std::string());
}

}  // namespace quindo
