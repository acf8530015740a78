// The moments when a server that could not be reached may answer again: the computer woke from
// suspend (logind's PrepareForSleep(false) on the system bus) or the network came back (GIO's
// network monitor). Nothing here decides what to retry; the owner does.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gobject_ptr.h"

namespace quindo::platform {

class ReachEvents {
 public:
  // `back` runs on the main thread at each such moment. No system bus, or no logind on it, is no
  // error: only the network monitor then reports.
  static std::unique_ptr<ReachEvents> start(std::function<void()> back);
  ~ReachEvents();
  ReachEvents(const ReachEvents&) = delete;
  ReachEvents& operator=(const ReachEvents&) = delete;

 private:
  ReachEvents() = default;
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  static void on_system_bus(GObject*, GAsyncResult*, gpointer self);
  static void on_login_manager_owner(GDBusConnection*, const char* name, const char* owner,
                                     gpointer self);
  static void on_login_manager_gone(GDBusConnection*, const char* name, gpointer self);
  static void on_prepare_for_sleep(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* signal, GVariant* parameters,
                                   gpointer self);

  std::function<void()> back_;
  GObjectPtr<GNetworkMonitor> monitor_;
  gulong monitor_handler_ = 0;
  bool network_full_ = false;
  GObjectPtr<GCancellable> cancel_;
  GObjectPtr<GDBusConnection> system_bus_;
  guint owner_watch_ = 0;
  guint sleep_subscription_ = 0;
  // The unique name that owns org.freedesktop.login1 now; empty while nobody does.
  std::string login_manager_;
};

}  // namespace quindo::platform
