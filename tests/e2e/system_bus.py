"""A private system bus (dbus-daemon with a configuration of our own) with a fake logind on it.
The program finds it through DBUS_SYSTEM_BUS_ADDRESS."""

import os
import subprocess

import dbus

from harness import stop_processes

HERE = os.path.dirname(os.path.abspath(__file__))

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="*"/>
  </policy>
</busconfig>
"""


class SystemBus:
    """Starts the bus and the fake logind under `root`; close() stops both."""

    def __init__(self, root, env, logind=True):
        self.processes = []
        self.socket = os.path.join(root, "system_bus_socket")
        config = os.path.join(root, "system-bus.conf")
        with open(config, "w") as f:
            f.write(CONFIG.format(socket=self.socket))
        daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork",
                                   "--print-address=1"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, env=env)
        self.processes.append(daemon)
        self.address = daemon.stdout.readline().strip()
        self.env = dict(env, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.bus = dbus.bus.BusConnection(self.address)
        self.logind = None
        if logind:
            self.start_logind()

    def start_logind(self):
        logind = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_logind.py")],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                  env=self.env)
        self.processes.append(logind)
        if logind.stdout.readline().strip() != "ready":
            raise RuntimeError("the fake logind did not start")
        self.logind = logind

    def logind_owner(self):
        return str(self.bus.get_name_owner("org.freedesktop.login1"))

    def prepare_for_sleep(self, start):
        """PrepareForSleep(start) from the owner of org.freedesktop.login1."""
        proxy = self.bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1")
        proxy.Sleep(dbus.Boolean(start), dbus_interface="org.quindo.test.FakeLogind")

    def spoof_prepare_for_sleep(self, start):
        """PrepareForSleep(start) from a peer that does not own org.freedesktop.login1: broadcast,
        and sent directly to every other peer on the bus (unicast is not filtered by match
        rules)."""
        def signal(destination=None):
            message = dbus.lowlevel.SignalMessage("/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager",
                                                  "PrepareForSleep")
            message.append(dbus.Boolean(start), signature="b")
            if destination:
                message.set_destination(destination)
            self.bus.send_message(message)

        signal()
        ours = {self.bus.get_unique_name(), self.logind_owner()}
        for name in self.bus.list_names():
            name = str(name)
            if name.startswith(":") and name not in ours:
                signal(name)
        self.bus.flush()

    def close(self):
        try:
            self.bus.close()
        except Exception:
            pass
        stop_processes(self.processes)
