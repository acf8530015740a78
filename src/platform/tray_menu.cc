/*
 * Builds a libdbusmenu tree from the caller's entries, exports it over D-Bus and sends item
 * activations back to the caller by string id. create appends one child per entry to root_. It
 * records every non-separator item in items_ under its sanitized id and connects each one to
 * on_item_activated with the menu as data. Only then does it create the server and hand it the
 * root. set_label and set_checked later look items up in that map, and the destructor disconnects
 * the handlers and drops the server while the items still exist.
 */
#include "platform/tray_menu.h"

#include "common/text.h"

namespace quindo::platform {

std::unique_ptr<TrayMenu> TrayMenu::create(const std::vector<TrayMenuEntry>& entries,
                                           StatusTray::MenuHandler handler, std::string* error) {
  std::unique_ptr<TrayMenu> menu(new TrayMenu());
  menu->handler_ = std::move(handler);
  menu->root_ = adopt(dbusmenu_menuitem_new());
  for (const auto& entry : entries) {
    const bool separator = entry.kind == TrayMenuEntry::Kind::Separator;
    // Separators need no id. Any other entry whose id is empty or already in items_ fails the
    // whole creation, so one id can never name two items.
    if (!separator && (entry.id.empty() || menu->items_.count(entry.id) != 0)) {
      if (error) *error = "tray menu entry without a unique id";
      return nullptr;
    }
    auto item = adopt(dbusmenu_menuitem_new());
    if (!item) {
      if (error) *error = "tray menu entry not created";
      return nullptr;
    }
    dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    if (separator) {
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      // The sanitized id is both the property value and the map key. The id an activation reports
      // therefore matches what set_label and set_checked look up.
      const std::string id = utf8_sanitize(entry.id);
      dbusmenu_menuitem_property_set(item.get(), kIdProperty, id.c_str());
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                     utf8_sanitize(entry.label).c_str());
      if (entry.kind == TrayMenuEntry::Kind::Check) {
        dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           entry.checked
                                               ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(&TrayMenu::on_item_activated), menu.get());
      // The map holds a borrowed pointer; the item stays alive because root_ keeps it as a child
      // once it is appended below.
      menu->items_.emplace(id, item.get());
    }
    if (!dbusmenu_menuitem_child_append(menu->root_.get(), item.get())) {
      if (error) *error = "tray menu entry not added";
      return nullptr;
    }
  }
  // The server is created only once the tree is complete, so the root it exports already holds
  // every entry.
  menu->server_ = adopt(dbusmenu_server_new(kObjectPath));
  if (!menu->server_) {
    if (error) *error = "tray menu not exported";
    return nullptr;
  }
  dbusmenu_server_set_root(menu->server_.get(), menu->root_.get());
  return menu;
}

TrayMenu::~TrayMenu() {
  // Disconnecting by this menu as data removes on_item_activated from every item, so no activation
  // reaches the menu once it is destroyed.
  for (const auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item, this);
  server_.reset();  // unexports the menu before its items go
}

void TrayMenu::on_item_activated(DbusmenuMenuitem* item, guint, gpointer self) {
  auto* menu = static_cast<TrayMenu*>(self);
  const char* id = dbusmenu_menuitem_property_get(item, kIdProperty);
  // The check mark is the caller's to set: it asks the facility that owns the state first.
  if (!id || !menu->handler_) return;
  // Copies: the handler may end the program and take the menu with it.
  const auto handler = menu->handler_;
  // The id is copied into a std::string before the call, because the property string belongs to
  // the item.
  handler(std::string(id));
}

void TrayMenu::set_label(const std::string& id, const std::string& text) {
  const auto it = items_.find(id);
  // An unknown id returns without effect; the new label is sanitized the same way as in create.
  if (it == items_.end()) return;
  dbusmenu_menuitem_property_set(it->second, DBUSMENU_MENUITEM_PROP_LABEL,
                                 utf8_sanitize(text).c_str());
}

void TrayMenu::set_checked(const std::string& id, bool checked) {
  const auto it = items_.find(id);
  if (it == items_.end()) return;
  dbusmenu_menuitem_property_set_int(
      it->second, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
      checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

}  // namespace quindo::platform
