// The application badge: com.canonical.Unity.LauncherEntry's Update signal, read by docks and
// launchers that know the application's desktop entry.
#include "platform/tray.h"

namespace quindo::platform {

void emit_launcher_badge(GDBusConnection* bus, std::optional<std::uint32_t> count) {
  if (!bus) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "count",
                        g_variant_new_int64(static_cast<gint64>(count.value_or(0))));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(count.has_value()));
  g_dbus_connection_emit_signal(
      bus, nullptr, "/com/velmora/quindo", "com.canonical.Unity.LauncherEntry", "Update",
      g_variant_new("(sa{sv})", "application://com.velmora.quindo.desktop", &properties), nullptr);
}

}  // namespace quindo::platform
