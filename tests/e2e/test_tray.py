"""The tray icon, its menu, start at login and the unread indicators, end to end on the real program
(read and clicked through the StatusNotifierWatcher and dbusmenu on the private bus)."""

import os
import shutil
import time

from gi.repository import GLib

import harness
import pages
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
            # The compiled-in 44 x 44 glyph: black strokes on a transparent ground, as ARGB.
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
            program = os.path.join(folder, "quindo")
            shutil.copy2(harness.PROGRAM, program)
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


if __name__ == "__main__":
    harness.main()
