"""The start page's behaviour, in WebKitGTK, with the desktop channel and the clock in the test's
hands: the countdown and its retries, the buttons, the hand-over to the service, the address
form, both languages, and the keyboard focus across the page's own changes."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_runner  # noqa: E402
from page_runner import INFO, SERVICE  # noqa: E402

CHECK = "desktop_check_server"
SAVE = "desktop_save_server"


def fail(reason):
    return {"ok": False, "value": reason}


def ok(value=None):
    return {"ok": True, "value": value}


OFFLINE = {CHECK: [fail("Le serveur Quindo ne répond pas.")]}
WAITING = {CHECK: []}  # the check waits for the test to settle it

runner = None


def setUpModule():
    global runner
    runner = page_runner.Runner()


def english(**more):
    return dict(INFO, lang="en", **more)


class Countdown(unittest.TestCase):
    def test_counts_down_each_second_and_checks_again_at_ten(self):
        page = runner.open(answers=OFFLINE)
        start = page.now()
        self.assertEqual(page.view_name(), "offline")
        shown = [page.text("[data-countdown]")]
        for _ in range(9):
            page.advance(1000)
            shown.append(page.text("[data-countdown]"))
        self.assertEqual(shown, ["10", "9", "8", "7", "6", "5", "4", "3", "2", "1"])
        page.advance(999)
        self.assertEqual(len(page.calls(CHECK)), 1, "checked again before 10 s")
        page.answer(CHECK)  # the next check waits
        page.advance(1)
        checks = page.calls(CHECK)
        self.assertEqual([c["at"] - start for c in checks], [0, 10000])
        self.assertEqual(page.view_name(), "connecting")
        page.settle(CHECK, False, "Vérification impossible.")
        self.assertEqual(page.view_name(), "offline")
        self.assertEqual(page.text("[data-countdown]"), "10", "the countdown starts again at 10")
        self.assertEqual(page.text("[data-error]"), "Vérification impossible.")
        page.advance(1000)
        self.assertEqual(page.text("[data-countdown]"), "9")

    def test_retries_every_ten_seconds_without_limit(self):
        page = runner.open(answers=OFFLINE)
        start = page.now()
        for _ in range(60):  # ten minutes
            page.advance(10000)
        times = [c["at"] - start for c in page.calls(CHECK)]
        self.assertEqual(times, [10000 * i for i in range(61)])
        self.assertEqual(page.view_name(), "offline")
        self.assertEqual([t for t in page.timers() if t["repeat"]],
                         [{"in": 1000, "period": 1000, "repeat": True}],
                         "one one-second countdown, no piled-up intervals")

    def test_no_countdown_while_a_check_is_under_way(self):
        page = runner.open(answers=WAITING)
        page.advance(120000)
        self.assertEqual(len(page.calls(CHECK)), 1)
        self.assertEqual(page.view_name(), "connecting")
        self.assertEqual([t for t in page.timers() if t["repeat"]], [])


class Buttons(unittest.TestCase):
    def test_try_again_checks_at_once_and_stops_the_old_countdown(self):
        page = runner.open(answers=OFFLINE)
        start = page.now()
        page.advance(4000)
        page.answer(CHECK)  # the check takes longer than the old countdown had left
        page.click("[data-retry]")
        self.assertEqual(page.view_name(), "connecting")
        page.advance(8000)
        self.assertEqual([c["at"] - start for c in page.calls(CHECK)], [0, 4000])
        page.settle(CHECK, False, "Vérification impossible.")
        self.assertEqual(page.text("[data-countdown]"), "10")
        page.advance(9999)
        self.assertEqual(len(page.calls(CHECK)), 2)
        self.assertEqual(page.text("[data-countdown]"), "1")
        page.advance(1)
        self.assertEqual([c["at"] - start for c in page.calls(CHECK)], [0, 4000, 22000])

    def test_change_address_stops_the_retries(self):
        page = runner.open(answers=OFFLINE)
        page.advance(3000)
        page.click("[data-open-settings]")
        self.assertEqual(page.view_name(), "settings")
        self.assertEqual(page.js("return document.querySelector('[data-server-input]').value;"),
                         INFO["server"])
        self.assertEqual(page.focused(), "data-server-input")
        page.advance(300000)
        self.assertEqual(len(page.calls(CHECK)), 1)
        self.assertEqual(page.view_name(), "settings")
        self.assertEqual([t for t in page.timers() if t["repeat"]], [])

    def test_default_address_fills_the_field_and_saves_nothing(self):
        page = runner.open(query="?reglages=1", answers={SAVE: [fail("Cette adresse n'est pas valide.")]})
        page.type_into("pas une adresse")
        page.submit()
        page.click("[data-default]")
        self.assertEqual(page.js("return document.querySelector('[data-server-input]').value;"),
                         INFO["defaultServer"])
        self.assertEqual(len(page.calls(SAVE)), 1, "only the refused save")
        self.assertEqual(page.view_name(), "settings")
        self.assertEqual(page.text("[data-settings-error]"), "Cette adresse n'est pas valide.",
                         "the error line is left as it was")


class HandOver(unittest.TestCase):
    def test_a_server_that_answers_replaces_the_page(self):
        page = runner.open(info=dict(INFO, server=SERVICE), query="?essai=remplacement",
                           answers=WAITING)
        history = page.view.get_back_forward_list()
        length = history.get_length()
        back = history.get_back_item()
        back = back.get_uri() if back else None
        page.settle(CHECK, True, None)
        target = SERVICE + "/connexion"
        page_runner.wait_for(lambda: page.view.get_uri() == target and page.view.get_title() ==
                             "Connexion", 30, "the service's login page")
        self.assertEqual(history.get_length(), length, "a new history entry")
        now_back = history.get_back_item()
        self.assertEqual(now_back.get_uri() if now_back else None, back,
                         "back would return to the start page")


class Query(unittest.TestCase):
    def test_reglages_opens_the_form_without_a_check(self):
        for query in ["?reglages=1", "?reglages", "?reglages=", "?autre=2&reglages=0"]:
            with self.subTest(query=query):
                page = runner.open(query=query, answers=OFFLINE)
                page.advance(60000)
                self.assertEqual(page.view_name(), "settings")
                self.assertEqual(page.js("return document.querySelector('[data-server-input]').value;"),
                                 INFO["server"])
                self.assertEqual(page.focused(), "data-server-input")
                self.assertEqual(page.calls(CHECK), [])

    def test_other_queries_connect(self):
        for query in ["", "?autre=1", "?reglage=1"]:
            with self.subTest(query=query):
                page = runner.open(query=query, answers=WAITING)
                self.assertEqual(page.view_name(), "connecting")
                self.assertEqual([c["args"] for c in page.calls(CHECK)], [{"server": INFO["server"]}])


class Connecting(unittest.TestCase):
    def test_address_line_drops_only_the_scheme(self):
        cases = [
            ("https://quindo.example", "quindo.example"),
            ("http://localhost:8090", "localhost:8090"),
            ("https://host.example/espace/equipe", "host.example/espace/equipe"),
            ("https://https.example", "https.example"),
            ("https://[2001:db8::1]:8443", "[2001:db8::1]:8443"),
        ]
        for server, label in cases:
            with self.subTest(server=server):
                page = runner.open(info=dict(INFO, server=server), answers=WAITING)
                self.assertEqual(page.view_name(), "connecting")
                self.assertEqual(page.text("[data-server-label]"), label)
                self.assertEqual(page.text("[data-view=connecting] h1"), "Connexion à Quindo…")
                self.assertEqual(page.attribute(".spinner", "aria-hidden"), "true")
                self.assertEqual([c["args"] for c in page.calls(CHECK)], [{"server": server}])

    def test_a_saved_address_is_checked_and_shown_as_stored(self):
        page = runner.open(query="?reglages", answers={SAVE: [ok("https://stored.example")], CHECK: []})
        page.type_into("  Stored.Example/ ")
        page.submit()
        self.assertEqual([c["args"] for c in page.calls(SAVE)], [{"server": "  Stored.Example/ "}])
        self.assertEqual(page.view_name(), "connecting")
        self.assertEqual(page.text("[data-server-label]"), "stored.example")
        self.assertEqual([c["args"] for c in page.calls(CHECK)], [{"server": "https://stored.example"}])


class Saving(unittest.TestCase):
    def test_submit_is_disabled_during_a_save_and_enabled_after(self):
        submit = "button[type=submit]"
        for outcome, value, view in [(True, "https://autre.example", "connecting"),
                                     (False, "L'adresse doit commencer par https://", "settings")]:
            with self.subTest(saved=outcome):
                page = runner.open(query="?reglages", answers={SAVE: [], CHECK: []})
                page.type_into("http://autre.example")
                page.submit()
                self.assertTrue(page.js("return document.querySelector(s).disabled;", s=submit))
                page.submit()  # a second submission while the first is under way
                page.settle(SAVE, outcome, value)
                self.assertFalse(page.js("return document.querySelector(s).disabled;", s=submit))
                self.assertEqual(page.view_name(), view)
                if not outcome:
                    self.assertEqual(page.text("[data-settings-error]"), value)
                    self.assertEqual(page.js("return document.querySelector('[data-server-input]').value;"),
                                     "http://autre.example", "the typed text is kept")

    def test_empty_address_gets_the_pages_own_answer(self):
        cases = [("", "fr", "Indiquez l'adresse de votre espace Quindo."),
                 ("   ", "fr", "Indiquez l'adresse de votre espace Quindo."),
                 ("", "en", "Enter the address of your Quindo space.")]
        for text, lang, message in cases:
            with self.subTest(text=text, lang=lang):
                page = runner.open(info=dict(INFO, lang=lang), query="?reglages")
                page.type_into(text)
                page.keys("Return")  # implicit submission from the field, as a user does it
                page.advance(500)
                self.assertEqual(page.calls(SAVE), [])
                self.assertEqual(page.view_name(), "settings")
                self.assertEqual(page.text("[data-settings-error]"), message)
                self.assertFalse(page.js("return document.querySelector('[data-settings-error]').hidden;"))
                self.assertEqual(page.attribute("[data-server-input]", "aria-invalid"), "true")
                described = page.attribute("[data-server-input]", "aria-describedby")
                self.assertEqual(page.text(f"#{described}"), message)
                self.assertEqual(page.focused(), "data-server-input")

    def test_each_new_attempt_clears_the_old_error(self):
        page = runner.open(query="?reglages", answers={SAVE: [fail("Cette adresse n'est pas valide.")]})
        page.type_into("x y")
        page.submit()
        self.assertEqual(page.text("[data-settings-error]"), "Cette adresse n'est pas valide.")
        page.answer(SAVE)  # the next save waits
        page.type_into("https://bonne.example")
        page.submit()
        self.assertTrue(page.js("return document.querySelector('[data-settings-error]').hidden;"),
                        "the old error stays during the new attempt")
        self.assertIsNone(page.attribute("[data-server-input]", "aria-invalid"))
        self.assertIsNone(page.attribute("[data-server-input]", "aria-describedby"))
        page.settle(SAVE, False, "L'adresse doit commencer par https://")
        self.assertEqual(page.text("[data-settings-error]"), "L'adresse doit commencer par https://")
        page.type_into("")
        page.submit()
        page.advance(500)
        self.assertEqual(page.text("[data-settings-error]"), "Indiquez l'adresse de votre espace Quindo.")
        self.assertEqual(len(page.calls(SAVE)), 2)


FRENCH_VIEWS = {
    "connecting": "Connexion à Quindo… quindo.example",
    "offline": "Quindo est injoignable Le serveur Quindo ne répond pas. Nouvel essai dans 10 s. "
               "Réessayer Changer d'adresse",
    "settings": "Adresse de votre espace Quindo En principe, il n'y a rien à changer. Votre "
                "administrateur vous la donne si votre entreprise a son propre serveur. Adresse "
                "Enregistrer et se connecter Adresse par défaut",
}
ENGLISH_VIEWS = {
    "connecting": "Connecting to Quindo… quindo.example",
    "offline": "Quindo cannot be reached The Quindo server is not responding. Retrying in 10 s. "
               "Try again Change address",
    "settings": "Your Quindo space address Normally there is nothing to change. Your administrator "
                "gives it to you if your company has its own server. Address Save and connect "
                "Default address",
}
BRAND = {"fr": "Quindo Appels, messagerie et documents de l'entreprise",
         "en": "Quindo Company calls, messaging and documents"}


def open_view(view, info, answers=None):
    """Opens the page on one of its three views."""
    if view == "settings":
        return runner.open(info=info, query="?reglages", answers=answers)
    return runner.open(info=info, answers={CHECK: [] if view == "connecting" else
                                           [fail("Le serveur Quindo ne répond pas.")]})


def card_text(page):
    return page.js("return document.querySelector('[data-view]:not([hidden])').innerText"
                   ".replace(/\\s+/g, ' ').trim();")


class Languages(unittest.TestCase):
    def test_every_view_in_both_languages(self):
        for lang, views in [("fr", FRENCH_VIEWS), ("en", ENGLISH_VIEWS)]:
            for view, expected in views.items():
                with self.subTest(lang=lang, view=view):
                    page = open_view(view, dict(INFO, lang=lang))
                    self.assertEqual(page.view_name(), view)
                    self.assertEqual(card_text(page), expected)
                    self.assertEqual(page.text(".brand").split(), BRAND[lang].split())
                    self.assertEqual(page.text("[data-version]"), "Version 1.4.2")
                    self.assertEqual(page.js("return document.title;"), "Quindo")

    def test_check_reasons(self):
        cases = [
            ("Adresse introuvable : vérifiez votre connexion Internet.",
             "Adresse introuvable : vérifiez votre connexion Internet.",
             "Address not found: check your Internet connection."),
            ("Le serveur Quindo ne répond pas.", "Le serveur Quindo ne répond pas.",
             "The Quindo server is not responding."),
            ("Vérification impossible.", "Vérification impossible.", "Unable to check."),
            ("Délai dépassé (pare-feu ?)", "Délai dépassé (pare-feu ?)", "Délai dépassé (pare-feu ?)"),
            ("", "Le serveur Quindo ne répond pas.", "The Quindo server is not responding."),
            (None, "Le serveur Quindo ne répond pas.", "The Quindo server is not responding."),
            ({"code": 7}, "Le serveur Quindo ne répond pas.", "The Quindo server is not responding."),
        ]
        for reason, french, english_text in cases:
            for lang, expected in [("fr", french), ("en", english_text)]:
                with self.subTest(reason=reason, lang=lang):
                    page = runner.open(info=dict(INFO, lang=lang), answers={CHECK: [fail(reason)]})
                    self.assertEqual(page.view_name(), "offline")
                    self.assertEqual(page.text("[data-error]"), expected)

    def test_save_reasons(self):
        cases = [
            ("Indiquez l'adresse de votre espace Quindo.", "Enter the address of your Quindo space."),
            ("Cette adresse n'est pas valide.", "This address is not valid."),
            ("L'adresse doit commencer par https://", "The address must start with https://"),
            ("Écriture des réglages impossible.", "Écriture des réglages impossible."),
        ]
        for reason, english_text in cases:
            for lang, expected in [("fr", reason), ("en", english_text)]:
                with self.subTest(reason=reason, lang=lang):
                    page = runner.open(info=dict(INFO, lang=lang), query="?reglages",
                                       answers={SAVE: [fail(reason)]})
                    page.type_into("ftp://x")
                    page.submit()
                    self.assertEqual(page.text("[data-settings-error]"), expected)

    def test_lang_attribute(self):
        for lang, attribute in [("fr", "fr"), ("en", "en"), ("", "fr")]:
            with self.subTest(lang=lang):
                page = runner.open(info=dict(INFO, lang=lang), answers=WAITING)
                self.assertEqual(page.attribute("html", "lang"), attribute)

    def test_desktop_info_failing_leaves_the_page_as_loaded(self):
        for info in [{"fail": "Commande refusée."}, None, "fr", 7]:
            with self.subTest(info=info):
                page = runner.open(info=info, answers=OFFLINE)
                page.advance(60000)
                self.assertEqual(page.view_name(), "connecting")
                self.assertEqual(card_text(page), "Connexion à Quindo…")
                self.assertEqual(page.text(".brand").split(), BRAND["fr"].split())
                self.assertEqual(page.attribute("html", "lang"), "fr")
                self.assertEqual(page.text("[data-version]"), "")
                self.assertEqual([c["command"] for c in page.calls()], ["desktop_info"])
                self.assertEqual(page.timers(), [])


class KeyboardFocus(unittest.TestCase):
    """Real keys through the display: the control that had the focus keeps it when its card is
    hidden and shown again by the page itself."""

    def test_focus_survives_an_automatic_retry(self):
        page = runner.open(answers=OFFLINE)
        page.keys("Tab", "Tab")
        self.assertEqual(page.focused(), "data-open-settings")
        page.answer(CHECK)  # the retry's check takes a while, as a real one does
        page.advance(10000)
        self.assertEqual(page.view_name(), "connecting")
        page.render()
        page.advance(300)
        page.settle(CHECK, False, "Le serveur Quindo ne répond pas.")
        page.advance(200)
        self.assertEqual(len(page.calls(CHECK)), 2)
        self.assertEqual(page.focused(), "data-open-settings")
        page.keys("Return")
        self.assertEqual(page.view_name(), "settings")
        self.assertEqual(page.focused(), "data-server-input")
        page.advance(60000)
        self.assertEqual(len(page.calls(CHECK)), 2)

    def test_focus_survives_a_failed_try_again(self):
        page = runner.open(answers=OFFLINE)
        page.keys("Tab")
        self.assertEqual(page.focused(), "data-retry")
        page.answer(CHECK)  # checks wait from here
        page.keys("Return")
        self.assertEqual(page.view_name(), "connecting")
        page.settle(CHECK, False, "Vérification impossible.")
        self.assertEqual(page.view_name(), "offline")
        self.assertEqual(page.focused(), "data-retry")
        page.keys("Return")
        self.assertEqual(len(page.calls(CHECK)), 3)

    def test_focus_survives_a_refused_save(self):
        for key_path, focused in [(["Tab", "Return"], "button:submit"),
                                  (["Return"], "data-server-input")]:
            with self.subTest(keys=key_path):
                page = runner.open(query="?reglages", answers={SAVE: []})
                page.keys(*key_path)
                self.assertEqual(len(page.calls(SAVE)), 1)
                page.settle(SAVE, False, "Cette adresse n'est pas valide.")
                self.assertEqual(page.focused(), focused)
                page.keys("Return")
                self.assertEqual(len(page.calls(SAVE)), 2)

    def test_focus_left_outside_the_card_is_not_pulled_back(self):
        page = runner.open(answers=OFFLINE)
        page.keys("Tab", "Tab")
        page.js("document.activeElement.blur();")
        page.advance(10500)
        self.assertEqual(page.focused(), "body")


if __name__ == "__main__":
    page_runner.run_in_display(lambda: 0 if unittest.main(exit=False, verbosity=2).result
                               .wasSuccessful() else 1)
