"""Sessions whose display is a real compositor instead of Xvfb: Weston's headless backend and
GNOME's mutter (headless, with a virtual monitor), for the paths where the compositor decides
(focus, activation tokens, minimised windows)."""

import os
import subprocess

import dbus

from harness import Session, wait_for


class WaylandSession(Session):
    """A session whose display is a Wayland compositor; subclasses start it."""

    SOCKET = "wayland-quindo-test"

    def env(self):
        env = super().env()
        env.pop("DISPLAY", None)
        env["GDK_BACKEND"] = "wayland"
        env["WAYLAND_DISPLAY"] = self.SOCKET
        return env

    def _wait_socket(self, process, name):
        socket = os.path.join(self.runtime, self.SOCKET)
        wait_for(lambda: os.path.exists(socket) or process.poll() is not None, 30, name)
        if process.poll() is not None:
            raise RuntimeError(f"{name} ended with status {process.returncode}")


class WestonSession(WaylandSession):
    def _start_display(self):
        self.display = None
        self.weston_log = os.path.join(self.root, "weston.log")
        weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.SOCKET}",
             "--idle-time=0", "--no-config", "--use-pixman", "--width=1280", "--height=900",
             f"--log={self.weston_log}"],
            env=self._base_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(weston)
        self._wait_socket(weston, "Weston")


class MutterSession(WaylandSession):
    """GNOME's compositor, headless, with one virtual monitor. It needs the session bus (it owns
    its D-Bus services there), XDG_RUNTIME_DIR for its socket, a writable HOME for its settings
    and no X server of its own (--no-x11)."""

    def _start_display(self):
        # mutter needs the bus at start: the display comes after it here.
        self.display = None

    def _start_bus(self):
        super()._start_bus()
        self.mutter_log = os.path.join(self.root, "mutter.log")
        with open(self.mutter_log, "wb") as log:
            mutter = subprocess.Popen(
                ["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x800",
                 f"--wayland-display={self.SOCKET}"],
                env=self._base_env(), stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(mutter)
        self._wait_socket(mutter, "mutter")
        self.mutter = mutter
        # A headless seat has no keyboard, so no window would ever hold the keyboard focus (and
        # no page would see document.hasFocus()): a remote-desktop session gives it one, for the
        # whole session, as a real desktop has.
        name = "org.gnome.Mutter.RemoteDesktop"
        wait_for(lambda: self.bus.name_has_owner(name) or mutter.poll() is not None, 30,
                 "mutter's remote-desktop service")
        if mutter.poll() is not None:
            raise RuntimeError(f"mutter ended with status {mutter.returncode}")
        desktop = self.bus.get_object(name, "/org/gnome/Mutter/RemoteDesktop")
        path = desktop.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop")
        self.keyboard = dbus.Interface(
            self.bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
            "org.gnome.Mutter.RemoteDesktop.Session")
        self.keyboard.Start()

    def press_keys(self, *keysyms):
        """Types a key combination (X keysyms, held in order, released in reverse) on the seat's
        keyboard."""
        for k in keysyms:
            self.keyboard.NotifyKeyboardKeysym(dbus.UInt32(k), True)
        for k in reversed(keysyms):
            self.keyboard.NotifyKeyboardKeysym(dbus.UInt32(k), False)


class MutterX11Session(Session):
    """GNOME on X11: Xvfb with mutter as its window and compositing manager, so windows can be
    minimised and focus-stealing prevention applies."""

    def _start_bus(self):
        super()._start_bus()
        self.mutter_log = os.path.join(self.root, "mutter.log")
        with open(self.mutter_log, "wb") as log:
            mutter = subprocess.Popen(["mutter", "--x11", "--replace", "--sm-disable"],
                                      env=self._base_env(), stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(mutter)

        def managed():
            if mutter.poll() is not None:
                return True
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                 env=self._base_env(), capture_output=True, text=True,
                                 timeout=10).stdout
            return "window id" in out
        wait_for(managed, 30, "mutter to manage the display")
        if mutter.poll() is not None:
            raise RuntimeError(f"mutter ended with status {mutter.returncode}")

    def minimise(self):
        window = wait_for(lambda: self.window_ids(), 15, "the visible window")[0]
        self.xdotool("windowminimize", "--sync", window)
