// The tray icon: a StatusNotifierItem of our own over GDBus, its menu exported with
// libdbusmenu-glib.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindo::platform {

struct TrayMenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;  // empty for separators
  std::string label;
  bool checked = false;
};

// The tray's image, in the two forms hosts take.
struct TrayImage {
  // A 44 x 44 PNG shown as it is (IconPixmap); may be empty or undecodable: no pixmap then.
  std::string_view pixmap_png;
  // A symbolic icon that hosts recolour (IconName), found under `theme_path` (IconThemePath);
  // both empty when the icon is not installed.
  std::string icon_name;
  std::string theme_path;
};

class StatusTray {
 public:
  // Called on the main thread with the id of the chosen entry.
  using MenuHandler = std::function<void(const std::string& id)>;

  // Exports the item and its menu on `bus` and registers with the watcher (again whenever a watcher
  // appears). A missing watcher is not an error.
  static std::unique_ptr<StatusTray> create(GDBusConnection* bus, std::string_view id,
                                            std::string_view tooltip, const TrayImage& image,
                                            std::vector<TrayMenuEntry> entries, MenuHandler handler,
                                            std::string* error);
  virtual ~StatusTray() = default;

  // Setters may be called from any thread; they take effect on the main context.
  virtual void set_tooltip(std::string text) = 0;
  virtual void set_title(std::optional<std::string> title) = 0;  // nullopt clears it
  virtual void set_label(std::string id, std::string text) = 0;
  virtual void set_checked(std::string id, bool checked) = 0;
};

// The application badge through the com.canonical.Unity.LauncherEntry Update signal.
void emit_launcher_badge(GDBusConnection* bus, std::optional<std::uint32_t> count);

}  // namespace quindo::platform
