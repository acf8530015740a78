#!/usr/bin/python3
"""A small logind for a private system bus: owns org.freedesktop.login1 and emits the Manager's
PrepareForSleep signal when the test asks through a test-only interface. Prints "ready" on stdout
once the name is owned.

usage: fake_logind.py
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
CONTROL = "org.quindo.test.FakeLogind"


class Manager(dbus.service.Object):
    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):  # noqa: N802  (the D-Bus name)
        pass

    @dbus.service.method(CONTROL, in_signature="b")
    def Sleep(self, start):  # noqa: N802
        self.PrepareForSleep(bool(start))


def main():
    bus = dbus.SystemBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    Manager(bus, PATH)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name


if __name__ == "__main__":
    sys.exit(main())
