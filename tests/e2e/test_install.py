"""Per-user installation end to end: scripts/install-user into an isolated HOME whose name needs
quoting in a desktop entry, the program started from the installed entry's Exec line reaches the
demo service, and scripts/uninstall-user leaves nothing behind but the user's own data."""

import os
import subprocess
import unittest

from gi.repository import GLib

import harness
from harness import E2ETest, Session, settings_text, wait_for

APP_ID = "com.velmora.quindo"
BUILD = os.path.dirname(os.path.abspath(harness.PROGRAM))
SCRIPTS = os.path.join(harness.REPO, "scripts")
# Folders the program itself writes for the user (settings, web view data and cache): kept.
USER_DATA = ("config/" + APP_ID, "data/" + APP_ID, "cache/" + APP_ID)
# Written by the graphics stack at run time, not by the installer.
TOOLKIT_DATA = ("cache/mesa_shader_cache",)


def read_entry(path):
    key_file = GLib.KeyFile()
    key_file.load_from_file(path, GLib.KeyFileFlags.NONE)
    return key_file


def exec_argv(path):
    """The Exec line of a desktop entry as a session runs it."""
    exec_line = read_entry(path).get_string("Desktop Entry", "Exec").replace("%%", "%")
    return GLib.shell_parse_argv(exec_line)[1]


def tree(root):
    paths = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            paths.add(os.path.relpath(os.path.join(folder, name), root))
    return paths


class InstallSession(Session):
    """A session whose HOME holds a space, an apostrophe, a dollar sign and an accent."""

    def __enter__(self):
        super().__enter__()
        self.home = os.path.join(self.root, "Dossier d'été $HOME")
        os.makedirs(self.home)
        return self

    def script(self, name, *args):
        return subprocess.run([os.path.join(SCRIPTS, name), *args], env=self._base_env(),
                              capture_output=True, text=True, timeout=120)

    def start_argv(self, argv, wait_connexion=True, timeout=40):
        self.stop_program()
        self._program_output_read = False
        self.program = subprocess.Popen(argv, env=self.env(), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        if wait_connexion:
            self.wait_report(lambda r: r.get("event") == "load" and r.get("page") == "connexion",
                             timeout, "the login page to load in the window")
        return self.program


class PerUserInstall(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.path.isfile(os.path.join(BUILD, "cmake_install.cmake")):
            raise unittest.SkipTest(f"{BUILD} has no install rules")

    def test_install_start_from_entry_and_uninstall(self):
        with InstallSession(settings=settings_text(autostart_initialized=False)) as s:
            before = tree(s.root)
            done = s.script("install-user", BUILD)
            self.assertEqual(done.returncode, 0, done.stderr)
            bundle = os.path.join(s.home, ".local", "opt", "quindo")
            program = os.path.join(bundle, "bin", "quindo")
            entry = os.path.join(s.data, "applications", APP_ID + ".desktop")
            self.assertTrue(os.path.isfile(os.path.join(bundle, ".quindo-bundle")))
            self.assertEqual(os.path.realpath(os.path.join(s.home, ".local", "bin", "quindo")),
                             program)
            for size in ("48x48", "64x64", "128x128", "256x256"):
                self.assertTrue(os.path.isfile(
                    os.path.join(s.data, "icons", "hicolor", size, "apps", APP_ID + ".png")))
            self.assertTrue(os.path.isfile(
                os.path.join(s.data, "icons", "hicolor", "scalable", "apps", APP_ID + ".svg")))
            self.assertTrue(os.path.isfile(os.path.join(s.data, "metainfo",
                                                        APP_ID + ".metainfo.xml")))
            # The manual page where man finds the pages of ~/.local/bin's programs.
            page = os.path.join(s.home, ".local", "share", "man", "man1", "quindo.1")
            shown = subprocess.run(["man", "-w", "quindo"], env={**s._base_env(),
                                   "PATH": os.path.join(s.home, ".local", "bin") + ":/usr/bin:/bin"},
                                   capture_output=True, text=True)
            self.assertEqual(shown.stdout.strip(), page, shown.stderr)
            validated = subprocess.run(["desktop-file-validate", entry], capture_output=True,
                                       text=True)
            self.assertEqual(validated.returncode, 0, validated.stdout)
            argv = exec_argv(entry)
            self.assertEqual(argv, [program])

            running = s.start_argv(argv)
            # The first start registers start at login with the installed program's own path.
            autostart = os.path.join(s.config, "autostart", APP_ID + ".desktop")
            wait_for(lambda: os.path.exists(autostart), 15, "the start-at-login entry")
            self.assertEqual(exec_argv(autostart), [program, "--hidden"])
            # The tray's symbolic icon comes from the bundle the program runs from.
            item = s.tray.wait_for_item(30)
            theme = os.path.join(bundle, "share", "icons")
            self.assertEqual(s.tray.get_property(item, "IconName"), APP_ID + "-tray-symbolic")
            self.assertEqual(s.tray.get_property(item, "IconThemePath"), theme)
            for icons in (theme, os.path.join(s.data, "icons")):
                self.assertTrue(os.path.isfile(os.path.join(
                    icons, "hicolor", "scalable", "status", APP_ID + "-tray-symbolic.svg")))
            s.tray.click(item, "quit")
            self.assertEqual(running.wait(15), 0)
            self.assertEqual(s.program_stderr(), b"")

            done = s.script("uninstall-user")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn('"server": "http://localhost:8090"', s.read_settings())
            self.assertFalse(os.path.exists(autostart))
            left = {p for p in tree(s.root) - before
                    if not p.startswith(USER_DATA + TOOLKIT_DATA + ("runtime/",))}
            # The program made the autostart folder; only its entry was ours to remove.
            self.assertEqual(sorted(left), ["config/autostart"])
            self.assertEqual(os.listdir(os.path.join(s.config, "autostart")), [])

    def test_reinstall_replaces_and_refuses_foreign_files(self):
        with InstallSession(settings=settings_text(autostart_initialized=True), demo=False) as s:
            before = tree(s.root)
            self.assertEqual(s.script("install-user", BUILD).returncode, 0)
            # Start at login, as the installed program registers it: a reinstall keeps the
            # user's choice, an uninstall removes the entry with the program it starts.
            program = os.path.join(s.home, ".local", "opt", "quindo", "bin", "quindo")
            entry = exec_argv(os.path.join(s.data, "applications", APP_ID + ".desktop"))
            self.assertEqual(entry, [program])
            autostart = os.path.join(s.config, "autostart", APP_ID + ".desktop")
            os.makedirs(os.path.dirname(autostart))
            exec_value = read_entry(os.path.join(s.data, "applications", APP_ID + ".desktop")) \
                .get_value("Desktop Entry", "Exec")
            with open(autostart, "w", encoding="utf-8") as f:
                f.write(f"[Desktop Entry]\nType=Application\nName=Quindo\n"
                        f"Exec={exec_value} --hidden\n")
            self.assertEqual(exec_argv(autostart), [program, "--hidden"])
            again = s.script("install-user", BUILD)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertTrue(os.path.exists(autostart))
            self.assertEqual(s.script("uninstall-user").returncode, 0)
            self.assertEqual(sorted(tree(s.root) - before), ["config/autostart"])

            # A file of the user's own where the link goes: nothing is installed.
            link = os.path.join(s.home, ".local", "bin", "quindo")
            os.makedirs(os.path.dirname(link))
            with open(link, "w") as f:
                f.write("#!/bin/sh\n")
            refused = s.script("install-user", BUILD)
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn(link, refused.stderr)
            self.assertFalse(os.path.exists(os.path.join(s.home, ".local", "opt")))
            self.assertFalse(os.path.exists(os.path.join(s.data, "quindo")))

    def test_window_class_matches_the_entry(self):
        """X11 docks match a window to its desktop entry by WM_CLASS and StartupWMClass."""
        with Session(settings=settings_text(autostart_initialized=True)) as s:
            s.start(wait_connexion=True)
            window = s.focus_window()
            wm_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], env=s.env(),
                                      capture_output=True, text=True, timeout=10).stdout
            source = os.path.join(harness.REPO, "data", APP_ID + ".desktop")
            wanted = read_entry(source).get_string("Desktop Entry", "StartupWMClass")
            self.assertIn(f'"{wanted}"', wm_class)


if __name__ == "__main__":
    unittest.main(verbosity=2)
