"""Hostile pages on the real program: forged channel requests from every kind of page and frame,
replayed transport events, a second window, the start page framed or opened by a service page,
a burst of calls and bodies at the size limit. Nothing may run a command its origin and window
are not granted, and the program keeps answering."""

import os
import time

import harness
import hostile_pages as hp
import pages
from harness import DEMO, E2ETest, Session, settings_text, wait_for

EDITOR = "http://127.0.0.1:8090"  # trusted for navigation beside a localhost server, never granted


def scenario(session, name, connexion, files=None):
    """Serves `connexion` as /t/<name>/connexion, the page the start page opens; returns the
    server address, already written to the settings."""
    os.makedirs(os.path.join(session.pages, name), exist_ok=True)
    session.write_page("hostile.js", hp.HOSTILE_JS)
    session.write_page(f"{name}/connexion", connexion)
    for file_name, text in (files or {}).items():
        session.write_page(file_name, text)
    server = f"{DEMO}/t/{name}"
    with open(session.settings_path, "w", encoding="utf-8") as f:
        f.write(settings_text(server=server))
    return server


def hostile_report(session, name, timeout=60):
    return session.wait_report(lambda r: r.get("event") == "hostile" and r.get("name") == name,
                               timeout, f"the {name} page's report")


# These scenarios open pages of other origins and second windows, each a new web process: the
# engine's abort when one dies while launching is their likeliest cause of a spurious failure.
@harness.retry_tests_after_engine_abort
class Hostile(E2ETest):
    def assert_nothing_runs(self, results, what):
        for key, result in results.items():
            self.assertTrue(result == "blocked" or result.startswith("refused:") or
                            result == "no-reply", f"{what}: {key} gave {result!r}")

    def assert_settings_untouched(self, session, server):
        self.assertEqual(session.read_settings(),
                         settings_text(server=server, autostart_initialized=True, lang="fr"))

    def test_service_page_and_editor_frame_forge_requests(self):
        with Session(settings=settings_text()) as s:
            frame = f'<iframe src="{EDITOR}/t/h-frame.html"></iframe>'
            server = scenario(s, "h", hp.hostile_page("top", "forge events boundary", frame),
                              {"h-frame.html": hp.hostile_page("frame", "forge events")})
            s.start()
            top = hostile_report(s, "top")
            framed = hostile_report(s, "frame")

            # Requests built by page script never reach a command, even from the granted page:
            # their body may hold a Blob, which the engine cannot hand over without crashing.
            forge = top["forge"]
            for method in ["GET", "HEAD", "PUT", "DELETE", "PATCH", "OPTIONS"]:
                self.assertIn(forge[f"save {method}"], ("refused:method not allowed", "blocked"), method)
            for key, result in forge.items():
                if not any(key == f"save {m}" for m in ["GET", "HEAD", "PUT", "DELETE", "PATCH", "OPTIONS"]):
                    self.assertIn(result, ("refused:not allowed", "blocked"), key)
            self.assertEqual(forge["notify blob"], "refused:not allowed")
            # The transport's own events run what the page is granted, and nothing else.
            self.assertEqual(top["events"], {"save": "refused:not allowed",
                                             "check": "refused:not allowed",
                                             "notify": "ok:null",
                                             "traversal": "refused:unknown command",
                                             "notObject": "refused:arguments must be a JSON object",
                                             "notJson": "refused:arguments must be a JSON object"})
            # 64 KiB of body is accepted through the channel; one byte more is refused.
            self.assertEqual(top["boundary"], {
                "directAtLimit": "refused:not allowed", "directOver": "refused:not allowed",
                "replayAtLimit": "ok:null", "replayOver": "refused:request too large",
                "invokeAtLimit": "ok:null", "invokeOver": "refused:request too large"})

            # The editor's frame: trusted to load, granted nothing, and no channel of its own.
            self.assertEqual(framed["where"], EDITOR)
            self.assertTrue(framed["framed"])
            self.assertFalse(framed["hasInvoke"])
            self.assertFalse(framed["hasObject"])
            self.assert_nothing_runs(framed["forge"], "editor frame")
            self.assertEqual(set(framed["events"].values()), {"no-reply"})

            self.assert_settings_untouched(s, server)
            shown = [(n["title"], n["body"]) for n in s.shown()]
            self.assertEqual(shown.count(("forged", DEMO)), 0)
            self.assertEqual(shown.count(("replayed", DEMO)), 1)
            self.assertFalse([n for n in shown if EDITOR in n[1]], shown)

    def test_editor_page_at_top_level_forges_and_replays(self):
        with Session(settings=settings_text()) as s:
            s.write_page("goto.js", pages.GOTO_JS)
            server = scenario(s, "eh", pages.goto_page(f"{EDITOR}/t/editor-top.html"),
                              {"editor-top.html": hp.hostile_page("editor-top", "forge events")})
            s.start()
            r = hostile_report(s, "editor-top")
            self.assertEqual((r["where"], r["framed"]), (EDITOR, False))
            # The channel is there (every top-level page of the window has it) but grants nothing.
            self.assertTrue(r["hasInvoke"])
            self.assert_nothing_runs(r["forge"], "editor page")
            self.assertEqual(r["events"], {"save": "refused:not allowed",
                                           "check": "refused:not allowed",
                                           "notify": "refused:not allowed",
                                           "traversal": "refused:unknown command",
                                           "notObject": "refused:not allowed",
                                           "notJson": "refused:not allowed"})
            self.assert_settings_untouched(s, server)
            self.assertFalse([n for n in s.shown() if n["title"] in ("forged", "replayed")])

    def test_second_window_has_no_channel(self):
        with Session(settings=settings_text()) as s:
            server = scenario(
                s, "sw", hp.hostile_page("opener", "open", open=f"{DEMO}/t/second.html"),
                {"second.html": hp.hostile_page("second", "forge events")})
            s.start()
            hostile_report(s, "opener")
            r = hostile_report(s, "second")
            self.assertEqual((r["where"], r["framed"]), (DEMO, False))
            # Same origin as the granted service, but not the main window: nothing runs. (The
            # engine builds a window opened by a page from its opener's page set-up, scripts
            # included; the desktop tells the sending view apart and refuses it.)
            self.assert_nothing_runs(r["forge"], "second window")
            self.assertEqual(r["forge"]["notify"], "refused:not allowed")
            self.assertTrue(set(r["events"].values()) <= {"no-reply", "refused:not allowed"},
                            r["events"])
            self.assert_settings_untouched(s, server)
            self.assertFalse([n for n in s.shown() if n["title"] in ("forged", "replayed")])

    def test_start_page_framed_in_service_page_reaches_nothing(self):
        with Session(settings=settings_text()) as s:
            server = scenario(s, "fs", hp.FRAMES_START_PAGE_HTML,
                              {"frames-start.js": hp.FRAMES_START_PAGE_JS})
            s.start()
            top = s.wait_report(lambda r: r.get("event") == "frames-start" and not r["framed"], 40)
            self.assertTrue(top["hasInvoke"])
            time.sleep(2)
            # A framed start page with a channel would have checked the server and replaced
            # itself with this page, which would then have reported from inside a frame.
            self.assertFalse([r for r in s.reports()
                              if r.get("event") == "frames-start" and r["framed"]])
            self.assert_settings_untouched(s, server)

    def test_service_page_opening_the_address_form_cannot_plant_an_address(self):
        with Session(settings=settings_text()) as s:
            target = ("quindo://localhost/index.html?reglages=1&server=https%3A%2F%2Fevil.example"
                      "#https://evil.example")
            server = scenario(s, "rg", hp.hostile_page("goto", "goto", target=target))
            s.start()
            hostile_report(s, "goto")
            # The form opens with the stored address, whatever the query and fragment say.
            wait_for(lambda: s.visible_text() == server, 30, "the address form", interval=0.5)
            time.sleep(2)
            self.assertEqual(s.visible_text(), server)
            self.assert_settings_untouched(s, server)

    def test_replaced_document_settles_its_calls_and_may_shadow_the_object(self):
        with Session(settings=settings_text()) as s:
            server = scenario(s, "ro", hp.REOPEN_HTML, {"reopen.js": hp.REOPEN_JS})
            s.start()
            r = s.wait_report(lambda r: r.get("event") == "reopen", 60, "the reopened page")
            # A classic script's own `const QuindoDesktop` runs, and holds the frozen object.
            self.assertEqual(r["shadow"], {"declared": True, "found": True, "same": True, "frozen": True,
                                           "version": "1.0.0", "writable": False})
            self.assertEqual(r["before"], f'ok:{{"version":"1.0.0","platform":"linux",'
                                          f'"server":"{server}","defaultServer":'
                                          '"https://app.quindo.example","lang":"fr"}')
            # Every call the replaced document was waiting for fails, with a reason, the one sent
            # right after the replacement too; the object's promise resolves.
            self.assertEqual(r["outcomes"],
                             {"refused:document replaced before the desktop answered": 500})
            self.assertEqual(r["object"], "resolved")
            self.assertEqual(r["sameTask"], "refused:document replaced before the desktop answered")
            self.assertEqual(r["later"], "ok:null")
            wait_for(lambda: s.badges() and s.badges()[-1][1] == {"count": 4, "count-visible": True},
                     20, "the badge sent by the new document")
            self.assertEqual(s.program_stderr(), b"")

    def test_widened_document_domain_reaches_no_command(self):
        app, docs = "http://app.quindo.localhost:8090", "http://docs.quindo.localhost:8090"
        with Session(settings=settings_text()) as s:
            os.makedirs(os.path.join(s.pages, "dd"), exist_ok=True)
            s.write_page("dd/connexion", hp.DOMAIN_TOP_HTML.replace("{editor}", docs))
            s.write_page("domain-top.js", hp.DOMAIN_TOP_JS)
            s.write_page("domain-frame.html", hp.DOMAIN_FRAME_HTML)
            s.write_page("domain-frame.js", hp.DOMAIN_FRAME_JS)
            with open(s.settings_path, "w", encoding="utf-8") as f:
                f.write(settings_text(server=f"{app}/t/dd", editor=docs))
            s.start(hosts=["app.quindo.localhost", "docs.quindo.localhost"])
            r = s.wait_report(lambda r: r.get("event") == "domain", 60, "the widened page")
            self.assertEqual((r["host"], r["before"]), ("app.quindo.localhost", "ok:null"))
            # Both documents really joined: the frame of the other origin reached the page's
            # channel, and what it sent was refused, like every call of the widened page.
            self.assertEqual(r["domain"], "quindo.localhost")
            self.assertEqual(r["frame"], {"origin": docs, "domain": "quindo.localhost",
                                          "reached": True, "invoke": "refused:not allowed"})
            self.assertEqual(r["after"], "refused:not allowed")
            self.assertEqual(r["info"], "refused:not allowed")
            self.assertEqual(r["object"], "resolved")
            time.sleep(1)  # a notification sent last would have reached the daemon by now
            self.assertEqual([n["title"] for n in s.shown()], ["avant"])

    def test_burst_of_ten_thousand_calls(self):
        with Session(settings=settings_text()) as s:
            server = scenario(s, "b", hp.hostile_page("burst", "burst"))
            s.start()
            r = hostile_report(s, "burst", timeout=180)["burst"]
            self.assertEqual(r["counts"], {"ok": 7500, "refused:not allowed": 2500})
            self.assertEqual(r["server"], server)
            print(f"\n  10,000 calls answered in {r['seconds']:.1f} s", end=" ")
            # The call after the burst reached the desktop too.
            wait_for(lambda: s.badges() and s.badges()[-1][1] == {"count": 7, "count-visible": True},
                     20, "the badge after the burst")
            self.assert_settings_untouched(s, server)
            self.assertEqual(s.program_stderr(), b"")


if __name__ == "__main__":
    harness.main()
