// What a desktop notification looks like on the wire: escaped texts, urgency, category, actions;
// and which of our notifications a click on the desktop refers to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindo {

enum class NotificationKind { Ordinary, IncomingCall };

// The action every notification carries: clicking the notification itself.
inline constexpr std::string_view kDefaultAction = "default";

struct NotificationForm {
  std::string summary;
  std::string body;
  // 2 (critical) stays until dismissed and passes Do Not Disturb; absent means the daemon's normal.
  std::optional<std::uint8_t> urgency;
  std::optional<std::string> category;
  std::vector<std::pair<std::string, std::string>> actions;  // key, label
};

// The text with &, < and > written as entities, so a markup-reading daemon shows it literally.
std::string escape_markup(std::string_view text);

// Whether a GetCapabilities answer says the daemon reads markup in bodies.
bool reads_body_markup(const std::vector<std::string>& capabilities);

// The notification for texts already cut to their limits. Only the body is ever escaped: the
// summary is plain text for every daemon.
NotificationForm notification_form(NotificationKind kind, std::string_view title,
                                   std::string_view body, bool body_markup,
                                   std::string_view open_label);

// The ids the daemon gave to our notifications, with the activation token it announced for a
// click, if any. Bounded: the oldest ids are forgotten first.
class SentNotifications {
 public:
  explicit SentNotifications(std::size_t capacity = 256) : capacity_(capacity) {}
  void add(std::uint32_t id);
  void forget(std::uint32_t id);
  bool contains(std::uint32_t id) const;
  // Keeps the token for a later click on that id; ignored for ids we did not send.
  void set_token(std::uint32_t id, std::string token);
  // A click on our notification: nullopt when the id is not ours; otherwise the token given for
  // it (empty when none came), consumed.
  std::optional<std::string> activate(std::uint32_t id);

 private:
  struct Entry {
    std::uint32_t id;
    std::string token;
  };
  Entry* find(std::uint32_t id);
  std::size_t capacity_;
  std::deque<Entry> entries_;
};

}  // namespace quindo
