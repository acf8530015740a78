// Desktop notifications through org.freedesktop.Notifications, fire and forget.
#pragma once

#include <gio/gio.h>

#include <string>

namespace quindo::platform {

// Sends the notification without waiting for any answer; failures are dropped. Any thread.
void send_notification(GDBusConnection* bus, const std::string& title, const std::string& body);

}  // namespace quindo::platform
