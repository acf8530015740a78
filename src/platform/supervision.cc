#include "platform/supervision.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "supervisor/environment.h"
#include "supervisor/relaunch_policy.h"

namespace quindo::platform {
namespace {

// The inherited window-state descriptor, checked to be the supervisor's memfd: a stale number
// must never make us write into some other file.
int window_state_fd() {
  const char* value = std::getenv(supervisor::kSupervisedVariable);
  if (!value) return -1;
  char* end = nullptr;
  const long fd = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || fd < 3 || fd > 65535) return -1;
  char target[256];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return -1;
  const std::string expected = std::string("/memfd:") + supervisor::kWindowStateName;
  if (std::string(target, static_cast<std::size_t>(n)).rfind(expected, 0) != 0) return -1;
  return static_cast<int>(fd);
}

void write_state(int fd, bool shown) {
  const char state = shown ? supervisor::kWindowShown : supervisor::kWindowHidden;
  ssize_t ignored = pwrite(fd, &state, 1, 0);
  (void)ignored;
}

void on_visible_changed(GObject* window, GParamSpec*, gpointer fd) {
  write_state(GPOINTER_TO_INT(fd), gtk_widget_get_visible(GTK_WIDGET(window)));
}

bool name_has_owner(GDBusConnection* bus, const std::string& name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned;
}

}  // namespace

void report_window_state(GtkWindow* window) {
  const int fd = window_state_fd();
  if (fd < 0 || !window) return;
  write_state(fd, gtk_widget_get_visible(GTK_WIDGET(window)));
  g_signal_connect(window, "notify::visible", G_CALLBACK(on_visible_changed), GINT_TO_POINTER(fd));
}

void wait_for_ended_instance(GDBusConnection* bus, const std::string& name) {
  if (!std::getenv(supervisor::kRelaunchedVariable)) return;
  unsetenv(supervisor::kRelaunchedVariable);
  // The bus drops a dead peer's names as soon as it sees its socket close; this covers the
  // moment in between on a loaded machine.
  for (int i = 0; i < 60 && name_has_owner(bus, name); ++i) g_usleep(50 * 1000);
}

void mark_restart() {
  setenv(supervisor::kRelaunchedVariable, "1", 1);
}

}  // namespace quindo::platform
