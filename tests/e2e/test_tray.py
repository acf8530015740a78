"""The tray icon, its menu, start at login and the unread indicators, end to end on the real program
(read and clicked through the StatusNotifierWatcher and dbusmenu on the private bus)."""

import os
import shutil
import subprocess
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

import harness  # noqa: E402
import pages  # noqa: E402
from harness import DEMO, E2ETest, Session, settings_text, wait_for
from test_desktop_life import close_window

MENU_FR = [
    ("open", "standard", "Ouvrir Quindo"),
    (None, "separator", ""),
    ("autostart", "standard", "Lancer au démarrage de l'ordinateur"),
    ("reload", "standard", "Recharger"),
    ("server", "standard", "Adresse du serveur\u2026"),
    ("update", "standard", "Rechercher une mise à jour"),
    (None, "separator", ""),
    ("quit", "standard", "Quitter Quindo"),
]
MENU_EN_LABELS = ["Open Quindo", "", "Start with the computer", "Reload", "Server address\u2026",
                  "Check for updates", "", "Quit Quindo"]


def autostart_path(session):
    return os.path.join(session.config, "autostart", "com.velmora.quindo.desktop")


def autostart_exec(session):
    """The Exec line of the autostart entry as a session would run it."""
    key_file = GLib.KeyFile()
    key_file.load_from_file(autostart_path(session), GLib.KeyFileFlags.NONE)
    exec_line = key_file.get_string("Desktop Entry", "Exec").replace("%%", "%")
    return GLib.shell_parse_argv(exec_line)[1]


SYMBOLIC_ICON = "com.velmora.quindo-tray-symbolic"
BUILD = os.path.dirname(os.path.realpath(harness.PROGRAM))


def symbolic_icon_file(theme_path):
    return os.path.join(theme_path, "hicolor", "scalable", "status", SYMBOLIC_ICON + ".svg")


def relative_luminance(r, g, b):
    """WCAG 2 relative luminance of an sRGB colour (0-255 channels)."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)


def contrast_ratio(l1, l2):
    return (max(l1, l2) + 0.05) / (min(l1, l2) + 0.05)


class Image:
    """Straight (non-premultiplied) RGBA pixels with a border of transparency."""

    def __init__(self, width, height, rgba):
        self.width, self.height, self.rgba = width, height, rgba

    @classmethod
    def from_argb(cls, width, height, argb):
        rgba = bytearray(len(argb))
        rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = argb[1::4], argb[2::4], argb[3::4], \
            argb[0::4]
        return cls(width, height, bytes(rgba))

    @classmethod
    def from_png(cls, path):
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        assert pixbuf.get_n_channels() == 4
        w, h, stride, data = (pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride(),
                              pixbuf.get_pixels())
        return cls(w, h, b"".join(data[y * stride:y * stride + w * 4] for y in range(h)))

    def alpha(self, x, y):
        if 0 <= x < self.width and 0 <= y < self.height:
            return self.rgba[(y * self.width + x) * 4 + 3]
        return 0

    def over(self, x, y, background):
        """The pixel composited over a grey background level, as an (r, g, b) triple."""
        i = (y * self.width + x) * 4
        a = self.rgba[i + 3] / 255
        return tuple(c * a + background * (1 - a) for c in self.rgba[i:i + 3])

    def outer_edge(self):
        """The opaque pixels that touch a pixel the background shows through: where the eye
        finds the icon's outline."""
        return [(x, y) for y in range(self.height) for x in range(self.width)
                if self.alpha(x, y) == 255 and any(
                    self.alpha(x + dx, y + dy) < 255
                    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))]

    def mask(self, threshold=128):
        return {(x, y) for y in range(self.height) for x in range(self.width)
                if self.alpha(x, y) >= threshold}


def edge_contrasts(image, background):
    """WCAG contrast of every outer edge pixel, composited on the background, against it."""
    ground = relative_luminance(background, background, background)
    return [contrast_ratio(relative_luminance(*image.over(x, y, background)), ground)
            for x, y in image.outer_edge()]


def tray_item(session):
    return session.tray.wait_for_item(30)


def menu_entry(session, item, quindo_id):
    return next(e for e in session.tray.menu_layout(item) if e["id"] == quindo_id)


def checked(session, item):
    return menu_entry(session, item, "autostart")["toggle-state"] == 1


WORKSPACE_SETTINGS = settings_text(server=f"{DEMO}/t/w", autostart_initialized=True)


def open_workspace(session):
    """Starts the program (settings WORKSPACE_SETTINGS) with the demo workspace page loaded; the
    page runs the events the test pushes."""
    os.makedirs(os.path.join(session.pages, "w"), exist_ok=True)
    session.write_page("goto.js", pages.GOTO_JS)
    session.write_page("w/connexion", pages.goto_page(f"{DEMO}/espace"))
    session.start()
    session.wait_report(lambda r: r.get("event") == "load" and r.get("page") == "espace", 40,
                        "the workspace page")


def push_and_wait(session, event):
    pushed = session.push(event)["id"]
    session.wait_report(lambda r: r.get("event") == "handled" and r.get("id") == pushed, 20,
                        f"the page to handle {event}")


class TrayIcon(E2ETest):
    def test_first_start_icon_menu_and_autostart(self):
        with Session(settings=settings_text(autostart_initialized=False), demo=False) as s:
            s.start("--hidden")
            item = tray_item(s)
            tray = s.tray
            self.assertEqual(tray.get_property(item, "Id"), "quindo")
            self.assertEqual(tray.get_property(item, "Title"), "Quindo")
            self.assertEqual(tray.get_property(item, "Status"), "Active")
            self.assertEqual(tray.get_property(item, "Category"), "Communications")
            self.assertTrue(tray.get_property(item, "ItemIsMenu"))
            self.assertEqual(tray.get_property(item, "ToolTip"), ("", [], "Quindo", ""))
            self.assertEqual(tray.get_property(item, "XAyatanaLabel"), "")
            # The compiled-in 44 x 44 image, as ARGB (its looks: test_icon_on_dark_and_light).
            [(width, height, argb)] = tray.get_property(item, "IconPixmap")
            self.assertEqual((width, height, len(argb)), (44, 44, 44 * 44 * 4))
            pixels = [argb[i:i + 4] for i in range(0, len(argb), 4)]
            self.assertIn(b"\x00\x00\x00\x00", pixels)
            self.assertIn(b"\xff\x00\x00\x00", pixels)

            layout = tray.menu_layout(item)
            self.assertEqual([(e["id"], e["type"], e["label"]) for e in layout], MENU_FR)
            self.assertTrue(all(e["enabled"] and e["visible"] for e in layout))
            check = layout[2]
            self.assertEqual((check["toggle-type"], check["toggle-state"]), ("checkmark", 1))
            self.assertEqual([e["toggle-type"] for e in layout if e["id"] != "autostart"],
                             [""] * 7)

            # First start: the registration exists and starts this program hidden.
            self.assertEqual(autostart_exec(s), [os.path.realpath(harness.PROGRAM), "--hidden"])
            wait_for(lambda: '"autostart_initialized": true' in s.read_settings(), 10,
                     "the first-start marker")

    def test_icon_on_dark_and_light_panels(self):
        """The symbolic icon for hosts that recolour it, found beside the program in the build
        tree, and a pixmap whose outline stands out against black and white panels alike while
        the glyph keeps its shape."""
        with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
            s.start("--hidden")
            item = tray_item(s)
            self.assertEqual(s.tray.get_property(item, "IconName"), SYMBOLIC_ICON)
            theme = s.tray.get_property(item, "IconThemePath")
            self.assertEqual(theme, os.path.join(BUILD, "icons"))
            with open(symbolic_icon_file(theme), "rb") as installed, \
                    open(os.path.join(harness.REPO, "icons", "tray-symbolic.svg"), "rb") as source:
                self.assertEqual(installed.read(), source.read())

            [(width, height, argb)] = s.tray.get_property(item, "IconPixmap")
            pixmap = Image.from_argb(width, height, bytes(argb))
            for background, name in ((0, "black"), (255, "white")):
                contrasts = edge_contrasts(pixmap, background)
                self.assertGreater(len(contrasts), 100)
                self.assertGreaterEqual(min(contrasts), 3.0,
                                        f"the outline against a {name} panel")

            # The glyph is the motif's: where the black glyph is, the pixmap is black; the
            # outline only adds a ring of at most 3 pixels around it.
            glyph = Image.from_png(os.path.join(harness.REPO, "icons", "tray.png"))
            self.assertEqual((glyph.width, glyph.height), (width, height))
            glyph_pixels = glyph.mask(255)
            self.assertGreater(len(glyph_pixels), 200)
            for x, y in glyph_pixels:
                self.assertLess(relative_luminance(*pixmap.over(x, y, 255)), 0.01, (x, y))
            near = {(x + dx, y + dy) for x, y in glyph.mask(1)
                    for dx in range(-3, 4) for dy in range(-3, 4)}
            self.assertLessEqual(pixmap.mask(1), near)
            self.assertLessEqual(glyph.mask(128), pixmap.mask(128))

    def test_symbolic_icon_found_in_the_data_folders_or_left_out(self):
        """A program without icons beside it (the .deb's /opt/quindo/bin, a copy) takes the icon
        from the data folders (install-user's, the system's); with none installed, it names no
        icon, so that hosts show the pixmap."""
        with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
            alone = os.path.join(s.root, "alone", "bin")
            os.makedirs(alone)
            program = harness.copy_program(alone, os.path.basename(harness.PROGRAM))
            system = os.path.join(s.root, "system-share")
            os.makedirs(system)
            s.extra_env["XDG_DATA_DIRS"] = system
            s.extra_env["XDG_DATA_HOME"] = s.data

            def started_item():
                s.stop_program()
                s._program_output_read = False
                s.program = subprocess.Popen([program, "--hidden"], env=s.env(),
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                # This run's item: its bus name carries the id of the program process (the
                # supervising parent's child).
                def this_runs_item():
                    pid = s.program_pid()
                    marker = f"-{pid}-"
                    return next((i for i in s.tray.items() if pid and marker in i), None)

                item = s.tray.wait_for(this_runs_item, 30)
                return (s.tray.get_property(item, "IconName"),
                        s.tray.get_property(item, "IconThemePath"))

            self.assertEqual(started_item(), ("", ""))
            for theme in (os.path.join(system, "icons"), os.path.join(s.data, "icons")):
                os.makedirs(os.path.dirname(symbolic_icon_file(theme)))
                shutil.copy(os.path.join(harness.REPO, "icons", "tray-symbolic.svg"),
                            symbolic_icon_file(theme))
                # The user's data folder comes before the system's.
                self.assertEqual(started_item(), (SYMBOLIC_ICON, theme))

    def test_english_menu(self):
        with Session(settings=settings_text(autostart_initialized=True), demo=False,
                     language="en") as s:
            s.start("--hidden")
            item = tray_item(s)
            self.assertEqual([e["label"] for e in s.tray.menu_layout(item)], MENU_EN_LABELS)
            self.assertEqual(s.tray.get_property(item, "ToolTip")[2], "Quindo")

    def test_registers_with_a_watcher_that_appears_later(self):
        with Session(settings=settings_text(autostart_initialized=True), demo=False,
                     watcher=False) as s:
            s.start("--hidden")
            time.sleep(2)
            s.stop_services()
            s.start_services(watcher=True)
            item = tray_item(s)
            self.assertEqual(s.tray.get_property(item, "Id"), "quindo")
            self.assertEqual(len(s.tray.menu_layout(item)), 8)

    def test_quit_while_hidden_ends_with_status_zero(self):
        with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
            program = s.start("--hidden")
            item = tray_item(s)
            self.assertEqual(s.window_ids(), [])
            s.tray.click(item, "quit")
            self.assertEqual(program.wait(10), 0)
            self.assertEqual(s.program_stderr(), b"")

    def test_open_shows_the_hidden_window(self):
        with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
            s.start("--hidden")
            item = tray_item(s)
            self.assertEqual(s.window_ids(), [])
            s.tray.click(item, "open")
            wait_for(lambda: s.window_ids(), 15, "the window to show")

    def test_server_and_reload_bring_the_hidden_window_forward(self):
        with Session(settings=settings_text(autostart_initialized=True)) as s:
            s.start("--hidden")
            item = tray_item(s)
            self.assertEqual(s.window_ids(), [])
            s.tray.click(item, "server")
            # The address form, its field focused and holding the stored address.
            wait_for(lambda: s.window_ids(), 15, "the window to show")
            wait_for(lambda: s.visible_text() == DEMO, 30, "the address form", interval=0.5)
            close_window(s)
            s.tray.click(item, "reload")
            wait_for(lambda: s.window_ids(), 15, "the window to show again")
            s.wait_report(lambda r: r.get("page") == "connexion", 30, "the login page after reload")

    def test_page_language_relabels_the_menu_at_once(self):
        with Session(settings=settings_text(autostart_initialized=True, lang="fr")) as s:
            os.makedirs(os.path.join(s.pages, "l"), exist_ok=True)
            s.write_page("l/connexion", pages.LANG_HTML.replace("{lang}", "en"))
            s.write_page("lang.js", pages.LANG_JS)
            with open(s.settings_path, "w") as f:
                f.write(settings_text(server=f"{DEMO}/t/l", autostart_initialized=True, lang="fr"))
            s.start()
            item = tray_item(s)
            s.wait_report(lambda r: r.get("event") == "lang", 30)
            wait_for(lambda: [e["label"] for e in s.tray.menu_layout(item)] == MENU_EN_LABELS, 10,
                     "the English menu")


class StartAtLogin(E2ETest):
    def test_toggle_follows_the_registration(self):
        # Initialised before, registration removed outside the program: unchecked at start.
        with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
            s.start("--hidden")
            item = tray_item(s)
            self.assertFalse(os.path.exists(autostart_path(s)))
            self.assertFalse(checked(s, item))

            s.tray.click(item, "autostart")
            wait_for(lambda: checked(s, item), 10, "the check mark")
            self.assertEqual(autostart_exec(s), [os.path.realpath(harness.PROGRAM), "--hidden"])

            s.tray.click(item, "autostart")
            wait_for(lambda: not checked(s, item), 10, "the check mark to clear")
            self.assertFalse(os.path.exists(autostart_path(s)))
            self.assertEqual(s.read_settings(), settings_text(autostart_initialized=True))

    def test_entry_switched_off_by_the_session_counts_as_off(self):
        with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
            os.makedirs(os.path.dirname(autostart_path(s)))
            with open(autostart_path(s), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nExec=/old/quindo --hidden\n"
                        "X-GNOME-Autostart-enabled=false\n")
            s.start("--hidden")
            item = tray_item(s)
            self.assertFalse(checked(s, item))
            s.tray.click(item, "autostart")
            wait_for(lambda: checked(s, item), 10, "the check mark")
            self.assertEqual(autostart_exec(s), [os.path.realpath(harness.PROGRAM), "--hidden"])

    def test_program_path_with_hostile_characters(self):
        with Session(settings=settings_text(), demo=False) as s:
            # A copy, not a link: the entry names the executable the kernel reports.
            folder = os.path.join(s.root, 'odd "dir" $HOME `id` 100% back\\slash; it\'s')
            os.makedirs(folder)
            program = harness.copy_program(folder)
            original, harness.PROGRAM = harness.PROGRAM, program
            try:
                s.start("--hidden")
                item = tray_item(s)
                self.assertTrue(checked(s, item))
                self.assertEqual(autostart_exec(s), [program, "--hidden"])
            finally:
                harness.PROGRAM = original


class Indicators(E2ETest):
    def test_count_and_status_reach_tooltip_title_and_badge(self):
        with Session(settings=WORKSPACE_SETTINGS) as s:
            open_workspace(s)
            item = tray_item(s)
            tray = s.tray

            def shown():
                return (tray.get_property(item, "ToolTip")[2],
                        tray.get_property(item, "XAyatanaLabel"))

            self.assertEqual(shown(), ("Quindo", ""))
            push_and_wait(s, {"type": "badge", "count": 1})
            wait_for(lambda: shown() == ("Quindo \u00b7 1 message non lu", "1"), 10, "count 1")
            wait_for(lambda: s.badges(), 10, "a badge")
            self.assertEqual(s.badges()[-1], ("application://com.velmora.quindo.desktop",
                                              {"count": 1, "count-visible": True}))

            push_and_wait(s, {"type": "status", "text": "En réunion"})
            push_and_wait(s, {"type": "badge", "count": 12})
            wait_for(lambda: shown() == ("Quindo \u00b7 En réunion \u00b7 12 messages non lus",
                                         "12"), 10, "count 12 with status")

            push_and_wait(s, {"type": "status", "text": "x" * 100})
            push_and_wait(s, {"type": "badge", "count": 0})
            wait_for(lambda: shown() == ("Quindo \u00b7 " + "x" * 60, ""), 10, "count cleared")
            wait_for(lambda: s.badges()[-1][1] == {"count": 0, "count-visible": False}, 10,
                     "the badge cleared")

    def test_unchanged_indicators_are_not_announced_again(self):
        with Session(settings=WORKSPACE_SETTINGS, item_signals=True) as s:
            open_workspace(s)
            item = tray_item(s)

            def signals():
                # The item's change signals and the launcher updates, in the order sent.
                return [e.get("name", "badge") for e in s.events()
                        if e["kind"] in ("item-signal", "badge")]

            push_and_wait(s, {"type": "status", "text": "En réunion"})
            push_and_wait(s, {"type": "badge", "count": 2})
            # A refresh ends with its launcher update: once seen, all before it arrived too.
            wait_for(lambda: s.badges() and s.badges()[-1][1]["count"] == 2, 10, "count 2")
            wait_for(lambda: s.tray.get_property(item, "XAyatanaLabel") == "2", 10, "title 2")
            mark = len(signals())

            # The same texts again, then one change: only the change is announced, while the
            # launcher, which cannot ask, is told the count at each refresh as before.
            push_and_wait(s, {"type": "status", "text": "En réunion"})
            push_and_wait(s, {"type": "badge", "count": 2})
            push_and_wait(s, {"type": "status", "text": "Absent"})
            wait_for(lambda: "NewToolTip" in signals()[mark:] and signals()[-1] == "badge", 10,
                     "the refresh of the new status")
            after = signals()[mark:]
            self.assertEqual([name for name in after if name != "badge"], ["NewToolTip"], after)
            self.assertGreaterEqual(after.count("badge"), 2, after)
            self.assertEqual(s.tray.get_property(item, "ToolTip")[2],
                             "Quindo \u00b7 Absent \u00b7 2 messages non lus")

if __name__ == "__main__":
    harness.main()
