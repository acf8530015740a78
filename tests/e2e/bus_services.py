#!/usr/bin/python3
"""The desktop side a test session needs on its private bus, in a process of its own so its GLib
loop runs on its main thread: a notification daemon that records what it shows, a
StatusNotifierWatcher (tray_host.py) and a listener for launcher badges. Everything seen is
appended as JSON lines to the events file; the harness reads it back.

The notification daemon announces "body-markup" with --body-markup. Tests click a notification
through its org.quindo.Test.Click(id, token) method: the daemon then emits ActivationToken (when a
token is given) and ActionInvoked(id, "default"), as a desktop shell does for a click.

usage: bus_services.py EVENTS_FILE [--no-watcher] [--silent-notifications] [--body-markup]
"""

import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)

from tray_host import TrayHost, plain  # noqa: E402  (needs the main loop set first)


class Events:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def add(self, **event):
        event.setdefault("at", time.monotonic())  # one clock for every process of the test
        self.file.write(json.dumps(event, ensure_ascii=False) + "\n")
        self.file.flush()


def hint_value(value):
    """Numbers as numbers (urgency is a byte), everything else as text."""
    if isinstance(value, (dbus.Byte, dbus.Int32, dbus.UInt32, dbus.Boolean)):
        return int(value)
    return str(value)


class NotificationRecorder(dbus.service.Object):
    def __init__(self, bus, events, answer, body_markup=False):
        self.events = events
        self.answer = answer
        self.body_markup = body_markup
        self.count = 0
        super().__init__(bus, "/org/freedesktop/Notifications")

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u", async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout,
               reply, error):
        self.count += 1
        self.events.add(kind="notify", id=self.count, app=str(app_name), title=str(summary),
                        body=str(body), hints={str(k): hint_value(v) for k, v in hints.items()},
                        hint_types={str(k): type(v).__name__ for k, v in hints.items()},
                        actions=[str(a) for a in actions], expire=int(timeout))
        if self.answer:
            reply(dbus.UInt32(self.count))
        # A silent daemon keeps the call unanswered, like a hung notification service.

    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self):
        self.events.add(kind="capabilities")
        return ["body", "actions"] + (["body-markup"] if self.body_markup else [])

    @dbus.service.signal("org.freedesktop.Notifications", signature="us")
    def ActionInvoked(self, id, action_key):
        pass

    @dbus.service.signal("org.freedesktop.Notifications", signature="us")
    def ActivationToken(self, id, token):
        pass

    @dbus.service.method("org.quindo.Test", in_signature="us")
    def Click(self, id, token):
        """A click on the notification's body, as a shell reports it: token first, then action."""
        if token:
            self.ActivationToken(id, token)
        self.ActionInvoked(id, "default")
        self.events.add(kind="clicked", id=int(id), token=str(token))

    @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "tests", "1", "1.2")


def main():
    events = Events(sys.argv[1])
    bus = dbus.SessionBus()
    recorder = NotificationRecorder(bus, events, "--silent-notifications" not in sys.argv,
                                    "--body-markup" in sys.argv)
    bus.request_name("org.freedesktop.Notifications", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if "--no-watcher" in sys.argv:
        bus.add_signal_receiver(
            lambda uri, props: events.add(kind="badge", app=str(uri), properties=plain(props)),
            signal_name="Update", dbus_interface="com.canonical.Unity.LauncherEntry")
    else:
        host = TrayHost(bus)
        original_add, original_badge = host._add_item, host._on_badge

        def add_item(item, owner):
            added = original_add(item, owner)
            if added:
                events.add(kind="item", item=item)
            return added

        def on_badge(uri, props):
            original_badge(uri, props)
            events.add(kind="badge", app=str(uri), properties=plain(props))

        host._add_item = add_item
        host._on_badge = on_badge
        # Signal receivers were bound to the original methods: add ours for badges.
        for r in host._receivers[:1]:
            r.remove()
        host._receivers[0] = bus.add_signal_receiver(
            on_badge, signal_name="Update", dbus_interface="com.canonical.Unity.LauncherEntry")
        if "--item-signals" in sys.argv:
            bus.add_signal_receiver(
                lambda *args, member=None: events.add(kind="item-signal", name=str(member)),
                dbus_interface="org.kde.StatusNotifierItem", member_keyword="member")
    events.add(kind="ready")
    GLib.MainLoop().run()
    del recorder


if __name__ == "__main__":
    main()
