#!/usr/bin/python3
"""The system's screen-cast portal (org.freedesktop.portal.ScreenCast), as a peer on the test
session bus: it picks the one screen at once, as a user would in the system's own picker, and
records each call as a JSON line in the events file. The engine asks it for the screen; the
program asks the user whether the page may have it.

usage: screencast_portal.py EVENTS_FILE
"""

import json
import socket
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)

PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.ScreenCast"


class ScreenCast(dbus.service.Object):
    def __init__(self, bus, events_path):
        self.bus = bus
        self.events = open(events_path, "a", encoding="utf-8")
        self.count = 0
        super().__init__(bus, PATH)

    def record(self, call):
        self.events.write(json.dumps({"kind": "portal", "call": call}) + "\n")
        self.events.flush()

    def answer(self, sender, options, results):
        """A request object named as the portal documents it; its Response follows the reply."""
        self.count += 1
        token = str(options.get("handle_token", f"t{self.count}"))
        name = str(sender)[1:].replace(".", "_")
        path = f"{PATH}/request/{name}/{token}"
        GLib.timeout_add(50, self.respond, str(sender), path, results)
        return dbus.ObjectPath(path)

    def respond(self, sender, path, results):
        # Sent to the caller alone, as the portal does: the engine listens without a match rule.
        message = dbus.lowlevel.SignalMessage(path, "org.freedesktop.portal.Request", "Response")
        message.set_destination(sender)
        message.append(dbus.UInt32(0), dbus.Dictionary(results, signature="sv"),
                       signature="ua{sv}")
        self.bus.send_message(message)
        return False

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.record("CreateSession")
        token = str(options.get("session_handle_token", "s"))
        session = f"{PATH}/session/{str(sender)[1:].replace('.', '_')}/{token}"
        return self.answer(sender, options, {"session_handle": dbus.String(session)})

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        self.record("SelectSources")
        return self.answer(sender, options, {})

    @dbus.service.method(IFACE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent_window, options, sender=None):
        self.record("Start")
        stream = dbus.Struct((dbus.UInt32(42), dbus.Dictionary({}, signature="sv")))
        return self.answer(sender, options,
                           {"streams": dbus.Array([stream], signature="(ua{sv})")})

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        self.record("OpenPipeWireRemote")
        # No PipeWire here: an end of a socket pair whose other end is already closed.
        mine, theirs = socket.socketpair()
        mine.close()
        fd = dbus.types.UnixFd(theirs.fileno())
        theirs.close()
        return fd

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return {"version": dbus.UInt32(4), "AvailableSourceTypes": dbus.UInt32(3),
                "AvailableCursorModes": dbus.UInt32(7)}[str(name)]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(4), "AvailableSourceTypes": dbus.UInt32(3),
                "AvailableCursorModes": dbus.UInt32(7)}


def main():
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    portal = ScreenCast(bus, sys.argv[1])
    portal.record("ready")
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
