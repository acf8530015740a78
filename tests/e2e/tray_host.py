"""A StatusNotifierWatcher for end-to-end tests: records the tray items that register on a private
session bus, reads their properties and menus (com.canonical.dbusmenu), clicks menu entries, and
records the launcher badge (com.canonical.Unity.LauncherEntry Update signals).

The caller owns the GLib main loop: construct TrayHost with a dbus-python connection made with the
GLib main loop integration, and keep that loop running (in a thread is fine). Every query method
makes blocking calls and must be called from a thread other than the loop's.
"""

import threading
import time

import dbus
import dbus.service

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_DEFAULT_PATH = "/StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
LAUNCHER_INTERFACE = "com.canonical.Unity.LauncherEntry"
PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties"
ID_PROPERTY = "x-quindo-id"

# dbusmenu leaves out properties that have their default value.
MENU_DEFAULTS = {
    "type": "standard",
    "label": "",
    "enabled": True,
    "visible": True,
    "toggle-type": "",
    "toggle-state": -1,
}


def plain(value):
    """dbus-python values as plain Python ones (byte arrays as bytes)."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, (dbus.Byte,)):
        return int(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dbus.ByteArray):
        return bytes(value)
    if isinstance(value, dbus.Array):
        if value.signature == "y":
            return bytes(int(b) for b in value)
        return [plain(v) for v in value]
    if isinstance(value, dbus.Struct):
        return tuple(plain(v) for v in value)
    if isinstance(value, dbus.Dictionary):
        return {plain(k): plain(v) for k, v in value.items()}
    return value


def split_item(item):
    """'bus.name/object/path' → ('bus.name', '/object/path')."""
    slash = item.index("/")
    return item[:slash], item[slash:]


class _Watcher(dbus.service.Object):
    def __init__(self, bus, host):
        super().__init__(bus, WATCHER_PATH)
        self._host = host

    @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="",
                         sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        service = str(service)
        if service.startswith("/"):
            item = f"{sender}{service}"
        else:
            item = f"{service}{ITEM_DEFAULT_PATH}"
        if self._host._add_item(item, str(sender)):
            self.StatusNotifierItemRegistered(item)

    @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(WATCHER_NAME, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    def _properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self._host.items(), signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self._properties()
        if interface != WATCHER_NAME or name not in props:
            raise dbus.exceptions.DBusException(
                f"no property {name}", name="org.freedesktop.DBus.Error.UnknownProperty")
        return props[name]

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._properties() if interface == WATCHER_NAME else {}


class TrayHost:
    """Owns org.kde.StatusNotifierWatcher on `bus` and listens for launcher badges."""

    def __init__(self, bus):
        self.bus = bus
        self._lock = threading.Condition()
        self._items = []  # [(item, owner's unique name)] in registration order
        self._badges = []  # [(app_uri, {"count": int, "count-visible": bool, ...})]
        self._watcher = _Watcher(bus, self)
        reply = bus.request_name(WATCHER_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        if reply not in (dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER,
                         dbus.bus.REQUEST_NAME_REPLY_ALREADY_OWNER):
            self._watcher.remove_from_connection()
            raise RuntimeError(f"{WATCHER_NAME} is already owned on this bus")
        self._receivers = [
            bus.add_signal_receiver(self._on_badge, signal_name="Update",
                                    dbus_interface=LAUNCHER_INTERFACE),
            bus.add_signal_receiver(self._on_owner_changed, signal_name="NameOwnerChanged",
                                    dbus_interface="org.freedesktop.DBus",
                                    bus_name="org.freedesktop.DBus"),
        ]

    def close(self):
        for receiver in self._receivers:
            receiver.remove()
        self._receivers = []
        try:
            self.bus.release_name(WATCHER_NAME)
        finally:
            self._watcher.remove_from_connection()

    # --- recording (called on the loop's thread) ---

    def _add_item(self, item, owner):
        with self._lock:
            if any(known == item for known, _ in self._items):
                return False
            self._items.append((item, owner))
            self._lock.notify_all()
            return True

    def _on_owner_changed(self, name, old_owner, new_owner):
        if new_owner:
            return
        with self._lock:
            gone = [item for item, owner in self._items
                    if owner == old_owner or split_item(item)[0] == name]
            self._items = [(item, owner) for item, owner in self._items if item not in gone]
            self._lock.notify_all()
        for item in gone:
            self._watcher.StatusNotifierItemUnregistered(item)

    def _on_badge(self, app_uri, properties):
        with self._lock:
            self._badges.append((str(app_uri), plain(properties)))
            self._lock.notify_all()

    # --- queries (from the test's thread) ---

    def items(self):
        """Registered items as 'bus-name/object-path' texts, in registration order."""
        with self._lock:
            return [item for item, _ in self._items]

    def badges(self):
        """Every launcher badge update seen so far: [(app_uri, properties)]."""
        with self._lock:
            return list(self._badges)

    def wait_for(self, predicate, timeout=10.0, interval=0.05):
        """Polls `predicate()` until it returns a true value, which is returned; raises on timeout."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() >= deadline:
                raise TimeoutError("condition not reached within %.1f s" % timeout)
            time.sleep(interval)

    def wait_for_item(self, timeout=10.0):
        """The first registered item, once there is one."""
        return self.wait_for(lambda: (self.items() or [None])[0], timeout)

    def _proxy(self, bus_name, path):
        return self.bus.get_object(bus_name, path, introspect=False)

    def get_property(self, item, name):
        bus_name, path = split_item(item)
        value = self._proxy(bus_name, path).Get(ITEM_INTERFACE, name,
                                                dbus_interface=PROPERTIES_INTERFACE)
        return plain(value)

    def _menu(self, item):
        bus_name, _ = split_item(item)
        return self._proxy(bus_name, self.get_property(item, "Menu"))

    def menu_layout(self, item):
        """The menu's top-level entries in order, each a dict with the keys id (the item's
        x-quindo-id, None for separators), dbusmenu_id, label, type, toggle-type, toggle-state,
        enabled and visible."""
        _, layout = self._menu(item).GetLayout(0, -1, dbus.Array([], signature="s"),
                                               dbus_interface=MENU_INTERFACE)
        _, _, children = layout
        entries = []
        for child in children:
            dbusmenu_id, props, _ = child
            props = plain(props)
            entry = dict(MENU_DEFAULTS)
            entry.update({k: v for k, v in props.items() if k in MENU_DEFAULTS})
            entry["id"] = props.get(ID_PROPERTY)
            entry["dbusmenu_id"] = int(dbusmenu_id)
            entries.append(entry)
        return entries

    def click(self, item, quindo_id):
        """Sends the 'clicked' event a tray host sends when the user picks the entry."""
        matches = [e for e in self.menu_layout(item) if e["id"] == quindo_id]
        if not matches:
            raise KeyError(f"no menu entry {quindo_id!r}")
        self._menu(item).Event(dbus.Int32(matches[0]["dbusmenu_id"]), "clicked",
                               dbus.Int32(0, variant_level=1),
                               dbus.UInt32(int(time.time()) & 0xFFFFFFFF),
                               dbus_interface=MENU_INTERFACE, signature="isvu")
