#include "platform/notifier.h"

#include "build_config.h"
#include "common/text.h"

namespace quindo::platform {

void send_notification(GDBusConnection* bus, const std::string& title, const std::string& body) {
  if (!bus) return;
  const std::string app_id(config::kIdentifier);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
  // GVariant strings must be valid UTF-8; page texts may not be.
  const std::string summary = utf8_sanitize(title);
  const std::string text = utf8_sanitize(body);
  // No callback: the call is sent and its answer, if any, ignored, so a daemon that never answers
  // holds nothing of ours.
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", std::string(config::kProductName).c_str(), 0u,
                    app_id.c_str(), summary.c_str(), text.c_str(), nullptr, &hints, -1),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
}

}  // namespace quindo::platform
