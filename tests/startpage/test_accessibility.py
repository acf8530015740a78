"""The start page for assistive technology, in WebKitGTK: axe-core on every view in both
languages, the announcements of the offline view, the form error tied to its field, and the
spinner under reduced motion."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_runner  # noqa: E402
from page_runner import AXE, INFO  # noqa: E402

CHECK = "desktop_check_server"
SAVE = "desktop_save_server"

# The colour pairs the page's design prescribes, below 4.5:1 and kept (README, differences).
KEPT_CONTRAST = {("#ffffff", "#06877a"), ("#6b7280", "#0b1020")}

runner = None
axe_source = None


def setUpModule():
    global runner, axe_source
    if not os.path.exists(AXE):
        raise RuntimeError(f"{AXE} is missing: run scripts/install-deps")
    with open(AXE, encoding="utf-8") as f:
        axe_source = f.read()
    runner = page_runner.Runner()


def fail(reason):
    return {"ok": False, "value": reason}


def open_view(view, lang):
    info = dict(INFO, lang=lang)
    if view == "connecting":
        return runner.open(info=info, answers={CHECK: []})
    if view == "offline":
        return runner.open(info=info, answers={CHECK: [fail("Le serveur Quindo ne répond pas.")]})
    if view == "not started":  # desktop_info failed
        return runner.open(info={"fail": "Commande refusée."})
    page = runner.open(info=info, query="?reglages", answers={SAVE: [fail("Cette adresse n'est pas valide.")]})
    if view == "settings with an error":
        page.type_into("adresse")
        page.submit()
    return page


def axe_violations(page):
    """axe-core's violations, each as (rule, target, detail)."""
    page.render()
    found = page.js(axe_source + """
        const result = await __clock.withRealTime(() => axe.run(document, { resultTypes: ['violations'] }));
        return result.violations.flatMap((v) => v.nodes.map((n) => {
          const data = (n.any[0] || n.all[0] || n.none[0] || {}).data || {};
          return { rule: v.id, target: n.target.join(' '), fg: data.fgColor || null,
                   bg: data.bgColor || null, ratio: data.contrastRatio || null,
                   summary: n.failureSummary };
        }));""")
    return found


class Axe(unittest.TestCase):
    def test_every_view_in_both_languages(self):
        views = ["connecting", "offline", "settings", "settings with an error", "not started"]
        kept_seen = set()
        for lang in ["fr", "en"]:
            for view in views:
                with self.subTest(view=view, lang=lang):
                    page = open_view(view, lang)
                    others = []
                    for v in axe_violations(page):
                        pair = (v["fg"], v["bg"])
                        if v["rule"] == "color-contrast" and pair in KEPT_CONTRAST:
                            kept_seen.add(pair)
                        else:
                            others.append(v)
                    self.assertEqual(others, [])
        # The kept pairs are really on the page: if the design changes, the README must too.
        self.assertEqual(kept_seen, KEPT_CONTRAST)


class Announcements(unittest.TestCase):
    def announced(self, page):
        return page.js("return document.querySelector('[data-announce]').textContent;")

    def count_changes(self, page):
        page.js("""window.__announced = [];
            new MutationObserver(() => __announced.push(document.querySelector('[data-announce]').textContent))
              .observe(document.querySelector('[data-announce]'), { childList: true, characterData: true, subtree: true });""")

    def changes(self, page):
        return page.js("return window.__announced.filter((t) => t !== '');")

    def test_the_offline_view_and_its_reason_are_announced_politely(self):
        cases = [("fr", "Quindo est injoignable. Adresse introuvable : vérifiez votre connexion Internet."),
                 ("en", "Quindo cannot be reached. Address not found: check your Internet connection.")]
        for lang, expected in cases:
            with self.subTest(lang=lang):
                page = runner.open(info=dict(INFO, lang=lang), answers={CHECK: [fail(
                    "Adresse introuvable : vérifiez votre connexion Internet.")]})
                page.advance(500)
                self.assertEqual(page.attribute("[data-announce]", "role"), "status")
                self.assertEqual(self.announced(page), expected)
                self.assertTrue(page.js("""const r = document.querySelector('[data-announce]').getBoundingClientRect();
                    return r.width <= 1 && r.height <= 1;"""), "the live region is not shown")

    def test_retries_are_announced_only_when_something_changes(self):
        page = runner.open(answers={CHECK: [fail("Le serveur Quindo ne répond pas.")]})
        page.advance(500)
        self.count_changes(page)
        page.advance(60000)  # six automatic retries, same reason
        self.assertEqual(self.changes(page), [])
        page.answer(CHECK, (False, "Vérification impossible."))
        page.advance(10000)
        page.advance(500)
        self.assertEqual(self.changes(page), ["Quindo est injoignable. Vérification impossible."])
        page.click("[data-retry]")  # asked for by the user: the same answer is said again
        page.advance(500)
        self.assertEqual(self.changes(page), ["Quindo est injoignable. Vérification impossible."] * 2)

    def test_form_error_is_tied_to_the_field_and_announced(self):
        for attempt in ["refused", "empty"]:
            with self.subTest(attempt=attempt):
                page = runner.open(query="?reglages", answers={SAVE: [fail("Cette adresse n'est pas valide.")]})
                self.assertIsNone(page.attribute("[data-server-input]", "aria-invalid"))
                page.type_into("x" if attempt == "refused" else "")
                page.submit()
                page.advance(500)
                error = "[data-settings-error]"
                self.assertEqual(page.attribute(error, "role"), "alert")
                self.assertFalse(page.js("return document.querySelector(s).hidden;", s=error))
                self.assertEqual(page.attribute("[data-server-input]", "aria-invalid"), "true")
                self.assertEqual(page.attribute("[data-server-input]", "aria-describedby"),
                                 page.attribute(error, "id"))


class Motion(unittest.TestCase):
    def test_spinner_stops_turning_under_reduced_motion(self):
        for reduced, animation in [(False, "spin"), (True, "none")]:
            with self.subTest(reduced_motion=reduced):
                page = runner.open(answers={CHECK: []}, reduced_motion=reduced)
                self.assertEqual(page.js("return matchMedia('(prefers-reduced-motion: reduce)').matches;"),
                                 reduced)
                self.assertEqual(page.js(
                    "return getComputedStyle(document.querySelector('.spinner')).animationName;"),
                    animation)


if __name__ == "__main__":
    page_runner.run_in_display(lambda: 0 if unittest.main(exit=False, verbosity=2).result
                               .wasSuccessful() else 1)
