"""Runs the start page tests against copies of the page, each with one fault seeded in it, and
prints which tests fail for each fault. A fault that no test catches is a gap in the tests.

Not part of `make test` (it runs the whole suite once per fault); run it after changing the page
or its tests: /usr/bin/python3 tests/startpage/check_seeded_faults.py [fault-name ...]"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
UI = os.path.join(os.path.dirname(os.path.dirname(HERE)), "ui")
TESTS = ["test_start_page.py", "test_accessibility.py"]

# name: [(file, text, replacement)]
FAULTS = {
    "countdown from 9": [("app.js", "let remaining = RETRY_SECONDS;", "let remaining = RETRY_SECONDS - 1;")],
    "countdown not reset by a new failure": [
        ("app.js", "function startCountdown() {\n  stopCountdown();\n  let remaining = RETRY_SECONDS;",
         "let remaining = 0;\nfunction startCountdown() {\n  stopCountdown();\n"
         "  if (remaining <= 0) remaining = RETRY_SECONDS;")],
    "countdown number not shown at 10": [("app.js", "  countdown.textContent = String(remaining);\n", "")],
    "2 s period": [("app.js", "  }, 1000);", "  }, 2000);")],
    "retries stop after three": [
        ("app.js", "if (remaining <= 0) connect(true);",
         "if (remaining <= 0 && (window.tries = (window.tries || 0) + 1) <= 3) connect(true);")],
    "try again leaves the old countdown": [
        ("app.js", "function connect(automatic = false) {\n  stopCountdown();",
         "function connect(automatic = false) {\n  if (automatic) stopCountdown();")],
    "change address keeps retrying": [("app.js", "function settings() {\n  stopCountdown();", "function settings() {")],
    "default address saves": [
        ("app.js", "    input.value = info.defaultServer;\n", "    input.value = info.defaultServer;\n    form.requestSubmit();\n")],
    "hand-over adds a history entry": [("app.js", "location.replace(server + '/connexion')",
                                        "location.assign(server + '/connexion')")],
    "reglages needs a value": [("app.js", "new URLSearchParams(location.search).has('reglages')",
                                "new URLSearchParams(location.search).get('reglages')")],
    "label keeps http://": [("app.js", r"info.server.replace(/^https?:\/\//, '')", r"info.server.replace(/^https:\/\//, '')")],
    "label shows the typed address": [("app.js", "info.server = String(stored);", "info.server = input.value.trim();")],
    "submit not disabled during a save": [("app.js", "  submitButton.disabled = true;\n", "")],
    "submit stays disabled after a refusal": [
        ("app.js", "        showSettingsError(tr(reasonOf(error)));\n      },\n    )\n    .finally(() => {\n      submitButton.disabled = false;",
         "        showSettingsError(tr(reasonOf(error)));\n      },\n    )\n    .finally(() => {")],
    "English countdown line": [("app.js", "['Nouvel essai dans', 'Retrying in']", "['Nouvel essai dans', 'Retry in']")],
    "unknown reason replaced": [
        ("app.js", "const reason = tr(reasonOf(error) || 'Le serveur Quindo ne répond pas.');",
         "const reason = tr(EN.has(reasonOf(error)) ? reasonOf(error) : 'Le serveur Quindo ne répond pas.');")],
    "empty reason kept": [("app.js", "const reason = tr(reasonOf(error) || 'Le serveur Quindo ne répond pas.');",
                           "const reason = tr(reasonOf(error));")],
    "odd desktop_info answer used": [("app.js", "  if (answer === null || typeof answer !== 'object') return;\n", "")],
    "lang attribute always fr": [("app.js", "setAttribute('lang', info.lang || 'fr')", "setAttribute('lang', 'fr')")],
    "focus lost when a card comes back": [("app.js", "  if (kept && !kept.disabled && focusIsLost(kept)) kept.focus();\n", "")],
    "focus lost after a refused save": [
        ("app.js", "      if (!form.hidden && focused && focused !== document.body && focusIsLost(focused)) focused.focus();\n", "")],
    "empty address left to the engine": [("index.html", " novalidate hidden>", " hidden>")],
    "empty address sent to the desktop": [("app.js", "  if (input.value.trim() === '') {", "  if (false) {")],
    "old error kept during a new attempt": [("app.js", "  event.preventDefault();\n  clearSettingsError();\n",
                                             "  event.preventDefault();\n")],
    "error not tied to the field": [("app.js", "  input.setAttribute('aria-describedby', settingsError.id);\n", "")],
    "field not marked invalid": [("app.js", "  input.setAttribute('aria-invalid', 'true');\n", "")],
    "form error not announced": [("index.html", ' role="alert" data-settings-error', " data-settings-error")],
    "offline view not announced": [("app.js", "      if (!(automatic && same)) announce(", "      if (false) announce(")],
    "every retry announced": [("app.js", "      if (!(automatic && same)) announce(", "      if (true) announce(")],
    "live region assertive": [("index.html", 'role="status" data-announce', 'role="alert" data-announce')],
    "spinner turns under reduced motion": [("app.css", "    animation: none;\n", "")],
    "field without its label": [("index.html", '<label for="server" data-i18n>', "<label data-i18n>")],
    "footer darker": [("app.css", ".footer {\n  font-size: 12px;\n  color: #6b7280;", ".footer {\n  font-size: 12px;\n  color: #4b5563;")],
}


def seeded_copy(edits, folder):
    for name in ("index.html", "app.js", "app.css", "logo.svg"):
        shutil.copy(os.path.join(UI, name), folder)
    for file, text, replacement in edits:
        path = os.path.join(folder, file)
        with open(path, encoding="utf-8") as f:
            content = f.read()
        if content.count(text) != 1:
            raise SystemExit(f"seeded fault no longer applies to {file}: {text!r}")
        with open(path, "w", encoding="utf-8") as f:
            f.write(content.replace(text, replacement))


def failing_tests(folder):
    failed = []
    for test in TESTS:
        env = dict(os.environ, QUINDO_UI_DIR=folder)
        run = subprocess.run(["/usr/bin/python3", os.path.join(HERE, test)], env=env,
                             capture_output=True, text=True, timeout=1800)
        failed += sorted(set(re.findall(r"^(?:FAIL|ERROR): \w+ \(__main__\.(\w+\.\w+)", run.stderr, re.M)))
        if run.returncode != 0 and not failed:
            failed.append(f"{test} (did not run: exit {run.returncode})")
    return failed


def main():
    chosen = sys.argv[1:] or list(FAULTS)
    missed = []
    for name in chosen:
        with tempfile.TemporaryDirectory(prefix="quindo-fault-") as folder:
            seeded_copy(FAULTS[name], folder)
            failed = failing_tests(folder)
        print(f"{name}: {', '.join(failed) if failed else 'NOT CAUGHT'}", flush=True)
        if not failed:
            missed.append(name)
    print(f"seeded faults: {len(chosen) - len(missed)} of {len(chosen)} caught")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
