"""The window, the start page and the page channel, end to end on the real program."""

import os
import subprocess

import harness
import pages
from harness import DEMO, E2ETest, Session, settings_text, wait_for


def scenario(session, name, files, server_path=None):
    """Makes /t/<name>/connexion the page the start page opens; returns the server address."""
    os.makedirs(os.path.join(session.pages, name), exist_ok=True)
    for file_name, text in files.items():
        session.write_page(file_name, text)
    return f"{DEMO}/t/{name}"


def back_to_field(s, typed):
    """Moves the focus back to the address field holding `typed`. Where the Tab above landed
    depends on whether the save's answer had come (the submit button is disabled meanwhile), so
    step back until select-all copies the field's text rather than the page's."""
    for _ in range(4):
        s.keys("shift+Tab")
        if s.visible_text() == typed:
            return
    raise AssertionError(f"the focus never came back to the field holding {typed!r}")


class StartPage(E2ETest):
    def test_reaches_login_page_with_bridge_marks(self):
        with Session(settings=settings_text()) as s:
            s.start(wait_connexion=True)
            report = s.wait_report(lambda r: r.get("page") == "connexion")
            self.assertTrue(report["desktop"])
            self.assertEqual(report["dataDesktop"], "1")
            self.assertEqual(report["hidden"], "none")  # wins over the page's !important rule
            self.assertTrue(report["remember"])
            self.assertEqual(report["rememberSet"], "1")
            self.assertEqual((report["version"], report["platform"]), ("1.0.0", "linux"))
            # The login page reported its language: the first save writes the file whole.
            wait_for(lambda: '"lang": "fr"' in s.read_settings(), 10, "the language report")
            self.assertEqual(s.read_settings(), settings_text(autostart_initialized=True, lang="fr"))

    def test_first_start_without_settings_writes_defaults(self):
        with Session(settings=None, demo=False) as s:
            # The default server is not on this machine: no traffic may leave it.
            s.start(no_network=True)
            wait_for(lambda: os.path.exists(s.settings_path), 20, "settings.json")
            self.assertEqual(
                s.read_settings(),
                settings_text(server="https://app.quindo.example", autostart_initialized=True))

    def test_offline_view_then_retry_succeeds(self):
        with Session(settings=settings_text(), demo=False) as s:
            s.start()
            s.wait_text("Quindo est injoignable", 30)
            text = s.visible_text()
            self.assertIn("Le serveur Quindo ne répond pas.", text)
            self.assertIn("Nouvel essai dans", text)
            s.start_demo()
            s.wait_report(lambda r: r.get("page") == "connexion", 30,
                          "the retry to reach the login page")

    def test_english_start_page(self):
        with Session(settings=settings_text(), demo=False, language="en") as s:
            s.start()
            s.wait_text("Quindo cannot be reached", 30)
            text = s.visible_text()
            self.assertIn("The Quindo server is not responding.", text)
            self.assertIn("Retrying in", text)
            self.assertIn("Version 1.0.0", text)

    def test_address_form_refuses_then_saves(self):
        with Session(settings=settings_text()) as s:
            target = "quindo://localhost/index.html?reglages=1"
            s.write_page("goto.js", pages.GOTO_JS)
            os.makedirs(os.path.join(s.pages, "form"), exist_ok=True)
            s.write_page("form/connexion", pages.goto_page(target))
            with open(s.settings_path, "w") as f:
                f.write(settings_text(server=f"{DEMO}/t/form"))
            s.start()
            # The form opens with the stored address in the focused field.
            wait_for(lambda: s.visible_text() == f"{DEMO}/t/form", 30, "the address form",
                     interval=0.5)
            s.keys("Tab")
            self.assertIn("Adresse de votre espace Quindo", s.visible_text())
            s.keys("shift+Tab")
            for typed, refusal in [("http://example.org", "L'adresse doit commencer par https://"),
                                   ("   ", "Indiquez l'adresse de votre espace Quindo."),
                                   ("ftp://host.example", "Cette adresse n'est pas valide.")]:
                s.keys("ctrl+a")
                s.type_text(typed)
                s.keys("Return")
                s.keys("Tab")  # out of the field, so select-all takes the page
                s.wait_text(refusal, 15)
                self.assertIn(f"{DEMO}/t/form", s.read_settings())
                back_to_field(s, typed)
            s.keys("ctrl+a")
            s.type_text("  http://127.0.0.1:8090/  ")
            s.keys("Return")
            wait_for(lambda: '"server": "http://127.0.0.1:8090"' in s.read_settings(), 15,
                     "the saved address")
            s.wait_report(lambda r: r.get("page") == "connexion", 20, "the new server's login page")


class Channel(E2ETest):
    def test_permission_matrix(self):
        with Session(settings=settings_text()) as s:
            s.write_page("matrix.js", pages.MATRIX_JS)
            os.makedirs(os.path.join(s.pages, "m"), exist_ok=True)
            editor_frame = '<iframe src="http://127.0.0.1:8090/t/frame.html"></iframe>'
            s.write_page("m/connexion", pages.matrix_page(editor_frame))
            s.write_page("frame.html", pages.matrix_page())
            with open(s.settings_path, "w") as f:
                f.write(settings_text(server=f"{DEMO}/t/m"))
            s.start()
            top = s.wait_report(lambda r: r.get("event") == "matrix" and not r["framed"], 30)
            frame = s.wait_report(lambda r: r.get("event") == "matrix" and r["framed"], 30)
            service = ["desktop_info", "desktop_language", "desktop_notify", "desktop_incoming_call",
                       "desktop_call_ended", "desktop_badge", "desktop_status"]
            for command in service:
                self.assertEqual(top["results"][command], "ok", command)
                # A fetch written by page script is not the channel: refused, body never read.
                self.assertEqual(top["direct"][command], "refused:not allowed", command)
            for command in ["desktop_save_server", "desktop_check_server"]:
                self.assertEqual(top["results"][command], "refused:not allowed")
                self.assertEqual(top["direct"][command], "refused:not allowed")
            # The editor's origin is trusted for navigation but never granted.
            self.assertEqual(frame["where"], "http://127.0.0.1:8090")
            for command, result in frame["results"].items():
                self.assertEqual(result, "no-invoke", command)
            for command, result in frame["direct"].items():
                self.assertIn(result, ("refused:not allowed", "blocked"), command)
            # The matrix's notify and incoming call reached the daemon; nothing from the frame.
            titles = [n["title"] for n in s.shown()]
            self.assertEqual(titles.count("matrice"), 2)

    def test_editor_page_at_top_level_can_call_nothing(self):
        with Session(settings=settings_text(server="http://127.0.0.1:8090/t/e",
                                            editor="")) as s:
            # Server 127.0.0.1: granted. Then the page moves to localhost:8090, the derived editor
            # origin, which is trusted for navigation but not granted.
            s.write_page("matrix.js", pages.MATRIX_JS)
            s.write_page("goto.js", pages.GOTO_JS)
            os.makedirs(os.path.join(s.pages, "e"), exist_ok=True)
            s.write_page("e/connexion", pages.goto_page("http://localhost:8090/t/editor.html"))
            s.write_page("editor.html", pages.matrix_page())
            s.start()
            report = s.wait_report(lambda r: r.get("event") == "matrix", 30)
            self.assertEqual(report["where"], "http://localhost:8090")
            for command, result in report["results"].items():
                self.assertEqual(result, "refused:not allowed", command)

    def test_refusals_and_page_object(self):
        with Session(settings=settings_text()) as s:
            s.write_page("refusals.js", pages.REFUSALS_JS)
            os.makedirs(os.path.join(s.pages, "r"), exist_ok=True)
            s.write_page("r/connexion", '<!doctype html><html lang="fr"><head><meta charset="utf-8">'
                         '</head><body><script src="/t/refusals.js"></script></body></html>')
            with open(s.settings_path, "w") as f:
                f.write(settings_text(server=f"{DEMO}/t/r"))
            s.start()
            r = s.wait_report(lambda r: r.get("event") == "refusals", 30)
            out = r["out"]
            self.assertEqual(out["unknown"], "refused:unknown command")
            for key in ["badgeNegative", "badgeFraction", "badgeString", "badgeTooBig"]:
                self.assertEqual(out[key], "refused:invalid argument: count", key)
            self.assertEqual(out["badgeMax"], "ok:null")
            self.assertEqual(out["badgeMissing"], "refused:missing argument: count")
            self.assertEqual(out["notifyNumber"], "refused:invalid argument: title")
            self.assertEqual(out["notifyMissing"], "refused:missing argument: body")
            self.assertEqual(out["statusNull"], "refused:invalid argument: text")
            # Forged requests are refused before their body is read (test_hostile.py sends the
            # same bodies through the real channel).
            for key in ["notObject", "notJson", "tooLarge"]:
                self.assertEqual(out[key], "refused:not allowed", key)
            self.assertEqual(out["getMethod"], "refused:method not allowed")
            self.assertTrue(out["info"].startswith('ok:{"version":"1.0.0","platform":"linux",'
                                                   '"server":"http://localhost:8090/t/r",'))
            self.assertTrue(r["frozen"])
            self.assertFalse(r["replaced"])
            self.assertFalse(r["added"])
            self.assertEqual(r["resolved"], ["resolved"] * 5)
            self.assertEqual((r["version"], r["platform"]), ("1.0.0", "linux"))
            wait_for(lambda: any(n["title"] == "42" for n in s.shown()), 10,
                     "notify(42) to send the text 42")

    def test_null_origin_is_refused(self):
        with Session(settings=settings_text()) as s:
            os.makedirs(os.path.join(s.pages, "n"), exist_ok=True)
            s.write_page("n/connexion", pages.NULL_ORIGIN_HTML)
            s.write_page("null-frame.html", pages.NULL_FRAME_HTML)
            s.write_page("null-frame.js", pages.NULL_FRAME_JS)
            with open(s.settings_path, "w") as f:
                f.write(settings_text(server=f"{DEMO}/t/n"))
            s.start()
            r = s.wait_report(lambda r: r.get("event") == "null-origin", 30)
            self.assertIn(r["result"], ("refused:caller without origin", "blocked"))
            self.assertFalse(any(n["title"] == "null" for n in s.shown()))

    def test_english_page_switches_language(self):
        with Session(settings=settings_text()) as s:
            os.makedirs(os.path.join(s.pages, "l"), exist_ok=True)
            s.write_page("l/connexion", pages.LANG_HTML.replace("{lang}", "en"))
            s.write_page("lang.js", pages.LANG_JS)
            with open(s.settings_path, "w") as f:
                f.write(settings_text(server=f"{DEMO}/t/l"))
            s.start()
            r = s.wait_report(lambda r: r.get("event") == "lang", 30)
            self.assertEqual(r["info"]["lang"], "en")
            self.assertIn('"lang": "en"', s.read_settings())

    def test_notification_texts_are_cut(self):
        with Session(settings=settings_text()) as s:
            os.makedirs(os.path.join(s.pages, "c"), exist_ok=True)
            s.write_page("c/connexion", '<!doctype html><html lang="fr"><head><meta charset="utf-8">'
                         '</head><body><script src="/t/notify.js"></script></body></html>')
            s.write_page("notify.js", pages.NOTIFY_JS)
            with open(s.settings_path, "w") as f:
                f.write(settings_text(server=f"{DEMO}/t/c"))
            s.start()
            s.wait_report(lambda r: r.get("event") == "notified", 30)
            shown = wait_for(lambda: [n for n in s.shown() if n["title"].startswith(("T", "Appel"))]
                             if len(s.shown()) >= 2 else None, 10, "two notifications")
            self.assertEqual(shown[0]["title"], "T" * 80)
            self.assertEqual(shown[0]["body"], "é" * 200)
            self.assertEqual(shown[0]["app"], "Quindo")
            self.assertEqual(shown[1]["title"], ("Appel de " + "x" * 100)[:80])
            self.assertEqual(shown[1]["body"], "b" * 200)


class StartupFailure(E2ETest):
    def test_no_display_prints_one_line(self):
        with Session(settings=settings_text(), demo=False) as s:
            env = s.env()
            env.pop("DISPLAY")
            env["GDK_BACKEND"] = "x11"
            p = subprocess.run([harness.PROGRAM], env=env, capture_output=True, timeout=30)
            self.assertNotEqual(p.returncode, 0)
            lines = p.stderr.decode("utf-8").splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(lines[0].startswith("démarrage de Quindo impossible: "), lines)

    def test_no_session_bus_prints_one_line(self):
        with Session(settings=settings_text(), demo=False) as s:
            env = s.env()
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(s.root, "no-bus")
            p = subprocess.run([harness.PROGRAM], env=env, capture_output=True, timeout=30)
            self.assertNotEqual(p.returncode, 0)
            lines = p.stderr.decode("utf-8").splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(lines[0].startswith("démarrage de Quindo impossible: "), lines)

    def test_running_program_writes_nothing_to_stderr(self):
        with Session(settings=settings_text()) as s:
            s.start(wait_connexion=True)
            self.assertEqual(s.program_stderr(), b"")


if __name__ == "__main__":
    harness.main()
