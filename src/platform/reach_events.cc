#include "platform/reach_events.h"

namespace quindo::platform {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";
constexpr const char* kLoginPath = "/org/freedesktop/login1";

bool fully_connected(GNetworkMonitor* monitor, bool available) {
  return available && g_network_monitor_get_connectivity(monitor) == G_NETWORK_CONNECTIVITY_FULL;
}

}  // namespace

std::unique_ptr<ReachEvents> ReachEvents::start(std::function<void()> back) {
  std::unique_ptr<ReachEvents> self(new ReachEvents());
  self->back_ = std::move(back);

  self->monitor_ = retain(g_network_monitor_get_default());
  if (self->monitor_) {
    GNetworkMonitor* monitor = self->monitor_.get();
    self->network_full_ =
        fully_connected(monitor, g_network_monitor_get_network_available(monitor));
    self->monitor_handler_ =
        g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), self.get());
  }

  self->cancel_ = adopt(g_cancellable_new());
  g_bus_get(G_BUS_TYPE_SYSTEM, self->cancel_.get(), on_system_bus, self.get());
  return self;
}

ReachEvents::~ReachEvents() {
  // A pending bus connection then reports "cancelled" and never touches this object.
  g_cancellable_cancel(cancel_.get());
  if (monitor_ && monitor_handler_) g_signal_handler_disconnect(monitor_.get(), monitor_handler_);
  if (owner_watch_) g_bus_unwatch_name(owner_watch_);
  if (system_bus_ && sleep_subscription_) {
    g_dbus_connection_signal_unsubscribe(system_bus_.get(), sleep_subscription_);
  }
}

void ReachEvents::on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer data) {
  auto* self = static_cast<ReachEvents*>(data);
  const bool full = fully_connected(monitor, available);
  // The monitor repeats itself on every route change; only a way back counts.
  const bool came_back = full && !self->network_full_;
  self->network_full_ = full;
  if (came_back) self->back_();
}

void ReachEvents::on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) return;  // no system bus here (or we are going away): suspend goes unnoticed
  auto* self = static_cast<ReachEvents*>(data);
  self->system_bus_ = adopt(bus);
  // The shared system connection would otherwise end the program when the bus restarts.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  self->owner_watch_ =
      g_bus_watch_name_on_connection(bus, kLogin, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_login_manager_owner, on_login_manager_gone, self, nullptr);
  // The bus delivers only what the name's owner broadcasts; the owner check below also drops a
  // signal another peer sends to us directly.
  self->sleep_subscription_ = g_dbus_connection_signal_subscribe(
      bus, kLogin, kLoginManager, "PrepareForSleep", kLoginPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_prepare_for_sleep, self, nullptr);
}

void ReachEvents::on_login_manager_owner(GDBusConnection*, const char*, const char* owner,
                                         gpointer data) {
  static_cast<ReachEvents*>(data)->login_manager_ = owner ? owner : "";
}

void ReachEvents::on_login_manager_gone(GDBusConnection*, const char*, gpointer data) {
  static_cast<ReachEvents*>(data)->login_manager_.clear();
}

void ReachEvents::on_prepare_for_sleep(GDBusConnection*, const char* sender, const char*,
                                       const char*, const char*, GVariant* parameters,
                                       gpointer data) {
  auto* self = static_cast<ReachEvents*>(data);
  if (!sender || self->login_manager_.empty() || self->login_manager_ != sender) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = TRUE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (!going_to_sleep) self->back_();
}

}  // namespace quindo::platform
