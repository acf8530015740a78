// The tray menu exported over D-Bus with libdbusmenu-glib (com.canonical.dbusmenu).
#pragma once

#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/tray.h"

namespace quindo::platform {

class TrayMenu {
 public:
  static constexpr const char* kObjectPath = "/MenuBar";
  // Each item carries its string id in this property, so a reader of the bus can tell them apart.
  static constexpr const char* kIdProperty = "x-quindo-id";

  // libdbusmenu exports on the session bus connection, at kObjectPath.
  static std::unique_ptr<TrayMenu> create(const std::vector<TrayMenuEntry>& entries,
                                          StatusTray::MenuHandler handler, std::string* error);
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  // Main thread only. Unknown ids are ignored.
  void set_label(const std::string& id, const std::string& text);
  void set_checked(const std::string& id, bool checked);

 private:
  TrayMenu() = default;
  static void on_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);

  GObjectPtr<DbusmenuMenuitem> root_;
  GObjectPtr<DbusmenuServer> server_;
  std::map<std::string, DbusmenuMenuitem*> items_;  // owned by root_
  StatusTray::MenuHandler handler_;
};

}  // namespace quindo::platform
