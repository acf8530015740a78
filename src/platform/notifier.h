// Desktop notifications through org.freedesktop.Notifications: never waits, and a click on one
// of ours (its `default` action) comes back as an activation with the daemon's token, if any.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/notification_form.h"

namespace quindo::platform {

class Notifier {
 public:
  // token: the daemon's activation token for the click, empty when it sent none.
  using Activated = std::function<void(const std::string& token)>;

  // Main thread. Asks the daemon's capabilities at once, without waiting for the answer.
  Notifier(GDBusConnection* bus, Activated on_activated);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Any thread; failures are dropped. open_label: the label of the click action.
  void send(NotificationKind kind, const std::string& title, const std::string& body,
            const std::string& open_label);

 private:
  struct Pending {
    NotificationKind kind;
    std::string title;
    std::string body;
    std::string open_label;
  };
  enum class Capabilities { Unknown, Asking, Known };

  void ask_capabilities();
  void capabilities_answered(std::optional<std::vector<std::string>> capabilities);
  void dispatch(const Pending& pending);
  void on_signal(const char* name, GVariant* parameters);

  GDBusConnection* bus_;
  Activated on_activated_;
  Capabilities capabilities_ = Capabilities::Unknown;
  bool body_markup_ = true;
  std::vector<Pending> waiting_;  // sent once the capabilities are known
  SentNotifications sent_;
  guint signal_subscription_ = 0;
  guint name_watch_ = 0;
  GCancellable* cancellable_ = nullptr;
};

}  // namespace quindo::platform
