"""Self-update, end to end: test builds of this project (1.0.0 running, 1.1.0 published) check an
HTTPS server on 127.0.0.1 that they trust through the test build's CA setting, download and verify
the signed package, install it into their bundle and restart into the new version. The checks are
started from the tray's update item; what the user learns is read from the recorded
notifications, the item's label and the start page."""

import contextlib
import hashlib
import os
import signal
import subprocess
import tarfile
import tempfile
import threading
import time

import harness
import update_fixtures as fx
from harness import E2ETest, Session, settings_text, wait_for

UP_TO_DATE = "Quindo est à jour"
IMPOSSIBLE = "Mise à jour impossible"
NO_ANSWER = "Le serveur Quindo n'a pas répondu. Réessayez plus tard."
DOWNLOAD_FAILED = "Le téléchargement a échoué. Réessayez plus tard."
INSTALL_FAILED = "L'installation a échoué. Téléchargez la dernière version sur la page Quindo."
READY = ("Mise à jour de Quindo prête",
         "La version 1.1.0 est téléchargée. Installez-la depuis le menu Quindo, entre deux appels.")
CHECK_LABEL = "Rechercher une mise à jour"
INSTALL_LABEL = "Installer la version 1.1.0 et redémarrer"
MANIFEST = "/telecharger/latest.json"
PACKAGE = "/paquets/quindo.tar.gz"
GOOD_COMMENT = "timestamp:1714557600\tfile:quindo.tar.gz\tversion:1.1.0"
MANAGED = ("Nouvelle version de Quindo",
           "La version 1.1.0 est disponible. Installez-la avec le gestionnaire de paquets de votre "
           "système.")
# The install steps, as the test builds' QUINDO_TEST_INSTALL_STOP numbers them: unpacked, program
# checked, synced, swapped, previous bundle kept. From step 4 on the new version is installed.
INSTALL_STEPS = range(1, 6)
FIRST_STEP_WITH_THE_NEW_VERSION = 4


def up_to_date(version):
    return (UP_TO_DATE, f"Vous utilisez la dernière version ({version}).")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def packaged_program(package):
    with tarfile.open(package) as archive:
        member = next(m for m in archive.getmembers() if m.name.lstrip("./") == "bin/quindo")
        return hashlib.sha256(archive.extractfile(member).read()).hexdigest()


def process_stopped(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


def update_label(session, item):
    return next(e for e in session.tray.menu_layout(item) if e["id"] == "update")["label"]


class SelfUpdate(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.builds = fx.Builds()
        cls.work = tempfile.TemporaryDirectory(prefix="quindo-update-e2e-")
        cls.cert, cls.key = fx.make_tls(cls.work.name)
        with open(cls.builds.new_package, "rb") as f:
            cls.package = f.read()
        cls.signature = fx.sign(cls.package, GOOD_COMMENT)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def setUp(self):
        self.server = fx.UpdateServer(self.cert, self.key)
        self.addCleanup(self.server.stop)

    # Helpers.

    def session(self):
        """A session whose server address is the update server's."""
        settings = settings_text(server=self.server.address, autostart_initialized=True)
        return Session(settings=settings, demo=False)

    def start(self, session, program, *args):
        """Starts `program` instead of the harness's one; returns its tray item (the tray may
        still list the item of a program killed before)."""
        original, harness.PROGRAM = harness.PROGRAM, program
        try:
            session.start(*args)
        finally:
            harness.PROGRAM = original
        # The item's bus name carries the id of the program process (its supervisor's child).
        pid = wait_for(session.program_pid, 30, "the program process")
        mark = f"-{pid}-"
        return wait_for(lambda: next((i for i in session.tray.items() if mark in i), None), 30,
                        "the program's tray item")

    def click_update(self, session, item, timeout=60):
        """Picks the update item; returns (title, body) of the notification it leads to."""
        before = len(session.shown())
        session.tray.click(item, "update")
        wait_for(lambda: session.shown()[before:] or session.program.poll() is not None, timeout,
                 "a notification")
        self.assertIsNone(session.program.poll(), "the program ended instead")
        shown = session.shown()[before:]
        return shown[0]["title"], shown[0]["body"]

    def offer(self, version="1.1.0", package=None, signature=None, package_status=200):
        """Publishes a manifest for the next check only: the periodic check, 30 s after start,
        must not take a manifest meant for a click (it finds no manifest and stays silent)."""
        self.server.publish(version, self.package if package is None else package,
                            self.signature if signature is None else signature, package_status,
                            once=True)

    def bundle(self, session):
        """Installs the running version for the session's user; returns (the bundle's parent
        folder, the bundle's program)."""
        bundle = self.builds.install_bundle(session)
        return os.path.dirname(bundle), os.path.join(bundle, "bin", "quindo")

    # Tests.

    def test_up_to_date_tells_only_when_asked(self):
        # A per-user bundle: only a copy that can update itself checks on its own.
        with self.session() as s:
            self.server.publish("1.0.0", b"unused", "unused")
            item = self.start(s, self.bundle(s)[1], "--hidden")
            # The periodic check, 30 s after start, finds the running version: it shows nothing.
            wait_for(lambda: MANIFEST in self.server.paths(), 60, "the periodic check")
            time.sleep(2)  # time for a notification that must not come
            self.assertEqual(self.server.requests,
                             [(MANIFEST, "application/json", "quindo-updater/1.0.0")])
            self.assertEqual(s.shown(), [])
            self.assertEqual(self.click_update(s, item), up_to_date("1.0.0"))
            self.assertEqual(update_label(s, item), CHECK_LABEL)

    def test_manual_check_without_an_update(self):
        with self.session() as s:
            item = self.start(s, os.path.join(self.builds.old, "quindo"), "--hidden")
            cases = [(204, up_to_date("1.0.0")), (404, (IMPOSSIBLE, NO_ANSWER)),
                     (500, (IMPOSSIBLE, NO_ANSWER)), ("down", (IMPOSSIBLE, NO_ANSWER))]
            for status, expected in cases:
                with self.subTest(status=status):
                    if status == "down":
                        self.server.stop()
                    else:
                        self.server.route(MANIFEST, status, b"{}", once=True)
                    self.assertEqual(self.click_update(s, item), expected)
                    self.assertEqual(update_label(s, item), CHECK_LABEL)
            self.assertEqual(len(s.shown()), len(cases))
            self.assertNotIn(PACKAGE, self.server.paths())

    def test_newer_version_downloaded_verified_and_announced(self):
        with self.session() as s, tempfile.TemporaryDirectory() as keys:
            item = self.start(s, self.bundle(s)[1], "--hidden")
            changed = bytearray(self.package)
            changed[len(changed) // 2] ^= 0x01
            refused = {
                "package answers 404": dict(package_status=404),
                "package changed after signing": dict(package=bytes(changed)),
                "signed with another key": dict(signature=fx.sign(
                    self.package, GOOD_COMMENT, fx.other_secret_key(keys))),
                "signed for another version": dict(signature=fx.sign(
                    self.package, "timestamp:1714557600\tversion:1.2.0")),
            }
            for case, changes in refused.items():
                with self.subTest(case=case):
                    self.offer(**changes)
                    self.assertEqual(self.click_update(s, item), (IMPOSSIBLE, DOWNLOAD_FAILED))
                    self.assertEqual(update_label(s, item), CHECK_LABEL)

            self.offer()
            self.assertEqual(self.click_update(s, item), READY)
            # The label is set on the UI thread, maybe just after the notification went out.
            wait_for(lambda: update_label(s, item) == INSTALL_LABEL, 10, "the install label")
            self.assertEqual(len(s.shown()), len(refused) + 1)
            self.assertEqual(self.server.requests[-2:],
                             [(MANIFEST, "application/json", "quindo-updater/1.0.0"),
                              (PACKAGE, "application/octet-stream", "quindo-updater/1.0.0")])

    def test_install_restarts_into_the_new_version(self):
        with self.session() as s:
            parent, program = self.bundle(s)
            self.assertNotEqual(digest(program), packaged_program(self.builds.new_package))
            # Started as users do from a shell: through the link in ~/.local/bin.
            item = self.start(s, os.path.join(s.home, ".local", "bin", "quindo"))
            pid = s.program_pid()
            self.offer()
            self.assertEqual(self.click_update(s, item), READY)

            # Server down from here: the restarted start page stays on its offline view.
            self.server.stop()
            s.tray.click(item, "update")
            wait_for(lambda: len(s.tray.items()) == 2, 60, "the restarted program's tray item")
            self.assertIsNone(s.program.poll())
            self.assertEqual(s.program_pid(), pid)  # restarted in place, not relaunched
            s.wait_text("Version 1.1.0", 40)  # the start page's footer, from desktop_info

            self.assertEqual(digest(program), packaged_program(self.builds.new_package))
            self.assertTrue(os.path.isfile(os.path.join(parent, "quindo", ".quindo-bundle")))
            self.assertEqual(os.listdir(parent), ["quindo"])
            self.assertEqual([n["title"] for n in s.shown()], [READY[0]])

            self.server.start()
            item = s.tray.items()[-1]
            self.assertEqual(update_label(s, item), CHECK_LABEL)
            self.server.publish("1.1.0", b"unused", "unused", once=True)
            self.assertEqual(self.click_update(s, item), up_to_date("1.1.0"))
            self.assertEqual(self.server.requests[-1],
                             (MANIFEST, "application/json", "quindo-updater/1.1.0"))
            s.tray.click(item, "quit")
            self.assertEqual(s.program.wait(10), 0)

    def test_failed_install_leaves_the_old_bundle_working(self):
        with self.session() as s:
            parent, program = self.bundle(s)
            before = digest(program)
            item = self.start(s, program, "--hidden")
            self.offer()
            self.assertEqual(self.click_update(s, item), READY)

            with read_only(self, parent):
                self.assertEqual(self.click_update(s, item), (IMPOSSIBLE, INSTALL_FAILED))
                self.assertIsNone(s.program.poll())
                self.assertEqual(len(s.tray.items()), 1)
                self.assertEqual(update_label(s, item), INSTALL_LABEL)
                self.assertEqual(digest(program), before)
                self.assertEqual(os.listdir(parent), ["quindo"])

            # The package went with the failed attempt: the item checks and downloads again.
            self.offer()
            self.assertEqual(self.click_update(s, item), READY)
            self.assertEqual(self.server.paths().count(PACKAGE), 2)

            s.tray.click(item, "quit")
            self.assertEqual(s.program.wait(10), 0)
            self.start(s, program, "--hidden")
            wait_for(lambda: len(s.tray.items()) == 2, 30, "the old bundle's program to start")

    def test_package_writing_outside_its_folder_is_refused(self):
        with self.session() as s:
            parent, program = self.bundle(s)
            before = digest(program)
            item = self.start(s, program, "--hidden")
            valid = [(".", "dir", None), ("./.quindo-bundle", "file", b""),
                     ("./bin", "dir", None), ("./bin/quindo", "file", b"#!/bin/sh\n")]
            escapes = {"../escape": os.path.join(parent, "escape"),
                       os.path.join(parent, "absolute"): os.path.join(parent, "absolute")}
            for name, target in escapes.items():
                with self.subTest(entry=name):
                    package = fx.tar_gz(valid + [(name, "file", b"outside")])
                    self.offer(package=package, signature=fx.sign(package, GOOD_COMMENT))
                    self.assertEqual(self.click_update(s, item), READY)
                    self.assertEqual(self.click_update(s, item), (IMPOSSIBLE, INSTALL_FAILED))
                    self.assertFalse(os.path.exists(target))
                    self.assertEqual(os.listdir(parent), ["quindo"])
                    self.assertEqual(digest(program), before)
                    self.assertIsNone(s.program.poll())

    def running_version(self, session, item):
        """The version of the running program, as its update requests name it."""
        self.server.route(MANIFEST, 404, b"", once=True)
        self.assertEqual(self.click_update(session, item), (IMPOSSIBLE, NO_ANSWER))
        return self.server.requests[-1][2].split("/", 1)[1]

    def stop_during_install(self, session, program, step):
        """Starts `program` told to stop itself after install step `step`, downloads the update
        and picks the install item; returns the stopped process's tray item."""
        session.extra_env["QUINDO_TEST_INSTALL_STOP"] = str(step)
        try:
            item = self.start(session, program, "--hidden")
        finally:
            del session.extra_env["QUINDO_TEST_INSTALL_STOP"]
        self.offer()
        self.assertEqual(self.click_update(session, item), READY)
        session.tray.click(item, "update")
        wait_for(lambda: process_stopped(session.program_pid()), 60, f"a stop after step {step}")
        return item

    def test_programs_that_cannot_run_here_are_refused(self):
        program_bytes = fx.packaged_program_bytes(self.package)
        foreign = bytearray(program_bytes)
        foreign[18:20] = (183).to_bytes(2, "little")  # e_machine: EM_AARCH64
        cases = {"an aarch64 program": bytes(foreign),
                 "a truncated program": program_bytes[:len(program_bytes) // 2]}
        with self.session() as s:
            parent, program = self.bundle(s)
            before = fx.tree_digest(parent)
            item = self.start(s, program, "--hidden")
            for case, replacement in cases.items():
                with self.subTest(case=case):
                    package = fx.replace_program(self.package, replacement)
                    self.offer(package=package, signature=fx.sign(package, GOOD_COMMENT))
                    self.assertEqual(self.click_update(s, item), READY)
                    self.assertEqual(self.click_update(s, item), (IMPOSSIBLE, INSTALL_FAILED))
                    self.assertEqual(fx.tree_digest(parent), before)
                    self.assertIsNone(s.program.poll())
            s.tray.click(item, "quit")
            self.assertEqual(s.program.wait(10), 0)

    def test_a_kill_at_any_install_step_leaves_a_whole_version(self):
        new_program = packaged_program(self.builds.new_package)
        with self.session() as s:
            for step in INSTALL_STEPS:
                with self.subTest(step=step):
                    parent, program = self.bundle(s)
                    old_program = digest(program)
                    item = self.stop_during_install(s, program, step)
                    s.program.send_signal(signal.SIGKILL)
                    s.program.wait(10)

                    item = self.start(s, program, "--hidden")
                    installed = step >= FIRST_STEP_WITH_THE_NEW_VERSION
                    self.assertEqual(self.running_version(s, item),
                                     fx.NEW_VERSION if installed else fx.OLD_VERSION)
                    self.assertEqual(digest(program), new_program if installed else old_program)
                    # Nothing of the interrupted install stays beside the bundle or in it.
                    wait_for(lambda: os.listdir(parent) == ["quindo"], 30, "no leftovers")
                    self.assertFalse(os.path.exists(
                        os.path.join(parent, "quindo", ".quindo-unconfirmed")))
                    s.tray.click(item, "quit")
                    self.assertEqual(s.program.wait(10), 0)

    def test_a_restart_that_fails_puts_the_previous_version_back(self):
        with self.session() as s:
            parent, program = self.bundle(s)
            before = fx.tree_digest(parent)
            item = self.stop_during_install(s, program, INSTALL_STEPS[-1])
            pid = s.program_pid()
            self.assertEqual(digest(program), packaged_program(self.builds.new_package))
            # The new program cannot be started: its exec fails (no execute permission).
            os.chmod(program, 0o644)
            shown = len(s.shown())
            os.kill(pid, signal.SIGCONT)
            wait_for(lambda: s.shown()[shown:], 60, "the install failure notification")
            self.assertEqual([(n["title"], n["body"]) for n in s.shown()[shown:]],
                             [(IMPOSSIBLE, INSTALL_FAILED)])
            self.assertIsNone(s.program.poll())
            self.assertEqual(s.program_pid(), pid)
            self.assertEqual(fx.tree_digest(parent), before)
            self.assertEqual(update_label(s, item), INSTALL_LABEL)
            s.tray.click(item, "quit")
            self.assertEqual(s.program.wait(10), 0)

    def test_a_stalled_server_ends_the_check_and_the_tray_stays_responsive(self):
        limit = 3  # QUINDO_TEST_STALL_SECONDS: the 60 s floor, shortened for the test
        package_url = f"{self.server.address}{PACKAGE}"
        up_to_date_manifest = fx.manifest("1.0.0", package_url, "unused")
        settings = settings_text(server=self.server.address, autostart_initialized=True)
        with Session(settings=settings, demo=False,
                     env={"QUINDO_TEST_STALL_SECONDS": str(limit)}) as s:

            def clicks_during_the_check(expected, first_request):
                """Clicks twice while the check waits, then waits for its one answer."""
                asked = time.monotonic()
                before = len(s.shown())
                s.tray.click(item, "update")
                s.tray.click(item, "update")
                self.assertEqual(update_label(s, item), CHECK_LABEL)  # the tray answers
                wait_for(lambda: s.shown()[before:], 120, "the check's end")
                self.assertGreaterEqual(time.monotonic() - asked, limit - 1)
                self.assertEqual([(n["title"], n["body"]) for n in s.shown()[before:]],
                                 [expected])
                self.assertEqual(self.server.paths()[first_request:].count(MANIFEST), 1)
                self.server.released.set()
                self.server.released = threading.Event()

            # The periodic check stalls on the manifest; the user's clicks start no second
            # check and are answered by it.
            self.server.route(MANIFEST, 200, fx.Stream(
                fx.manifest("1.1.0", package_url, self.signature), 2, stall=True), once=True)
            item = self.start(s, self.bundle(s)[1], "--hidden")
            wait_for(lambda: MANIFEST in self.server.paths(), 90, "the periodic check")
            clicks_during_the_check((IMPOSSIBLE, NO_ANSWER), 0)

            cases = [
                ("package stalls", PACKAGE, fx.Stream(self.package, 4, stall=True),
                 (IMPOSSIBLE, DOWNLOAD_FAILED)),
                # Slow but moving: a byte every second, for longer than the floor.
                ("manifest moves slowly", MANIFEST,
                 fx.Stream(up_to_date_manifest, 2 * limit, pause=1.0), up_to_date("1.0.0")),
            ]
            for case, path, body, expected in cases:
                with self.subTest(case=case):
                    if path == PACKAGE:
                        self.offer()
                    self.server.route(path, 200, body, once=path == MANIFEST)
                    requests = len(self.server.paths())
                    s.tray.click(item, "update")
                    wait_for(lambda: path in self.server.paths()[requests:], 30, "the request")
                    clicks_during_the_check(expected, requests)

    def test_copies_that_cannot_update_themselves_announce_nothing_ready(self):
        deb = self.builds.old_deb()
        with self.session() as s:
            self.server.publish("1.1.0", self.package, self.signature)
            root = os.path.join(s.root, "deb")
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            started = time.monotonic()
            item = self.start(s, os.path.join(root, "opt", "quindo", "bin", "quindo"), "--hidden")
            self.assertEqual(self.click_update(s, item), MANAGED)
            self.assertEqual(update_label(s, item), CHECK_LABEL)
            # Past the periodic check's time: it asked for nothing and showed nothing.
            time.sleep(max(0.0, 35 - (time.monotonic() - started)))
            self.assertEqual(self.server.paths(), [MANIFEST])
            self.assertEqual(len(s.shown()), 1)
            s.tray.click(item, "quit")
            self.assertEqual(s.program.wait(10), 0)

            # A per-user bundle the user cannot write: the same.
            parent, program = self.bundle(s)
            with read_only(self, parent):
                item = self.start(s, program, "--hidden")
                self.assertEqual(self.click_update(s, item), MANAGED)
                self.assertEqual(update_label(s, item), CHECK_LABEL)
                self.assertNotIn(PACKAGE, self.server.paths())
                s.tray.click(item, "quit")
                self.assertEqual(s.program.wait(10), 0)

    def test_update_traffic_goes_through_the_system_proxy(self):
        proxy = fx.ConnectProxy()
        self.addCleanup(proxy.stop)
        proxy_address = f"http://127.0.0.1:{proxy.port}"
        gnome_settings = ("[system/proxy]\nmode='manual'\n\n[system/proxy/https]\n"
                          f"host='127.0.0.1'\nport={proxy.port}\n")
        cases = [
            # GNOME's own settings, read by GIO's GNOME resolver.
            ("GNOME settings", {"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"},
             gnome_settings, up_to_date("1.0.0")),
            # Without a desktop, GIO's libproxy resolver reads the environment.
            ("environment", {"https_proxy": proxy_address}, None, up_to_date("1.0.0")),
            # No proxy named: the name resolves nowhere and the check fails.
            ("no proxy", {}, None, (IMPOSSIBLE, NO_ANSWER)),
        ]
        settings = settings_text(server=self.server.proxied_address, autostart_initialized=True)
        for case, env, keyfile, expected in cases:
            with self.subTest(case=case), Session(settings=settings, demo=False, env=env) as s:
                if keyfile:
                    folder = os.path.join(s.config, "glib-2.0", "settings")
                    os.makedirs(folder)
                    with open(os.path.join(folder, "keyfile"), "w") as f:
                        f.write(keyfile)
                item = self.start(s, os.path.join(self.builds.old, "quindo"), "--hidden")
                self.server.publish("1.0.0", b"unused", "unused", once=True,
                                    base=self.server.proxied_address)
                tunnels = len(proxy.targets)
                self.assertEqual(self.click_update(s, item), expected)
                through_proxy = f"{fx.PROXIED_HOST}:{self.server.port}" in proxy.targets[tunnels:]
                self.assertEqual(through_proxy, expected != (IMPOSSIBLE, NO_ANSWER))


@contextlib.contextmanager
def read_only(test, folder):
    """Makes `folder` unwritable for the block. Root ignores permission bits: a read-only bind
    mount then stands in for a folder the user may not write."""
    if os.geteuid() != 0:
        os.chmod(folder, 0o555)
        try:
            yield
        finally:
            os.chmod(folder, 0o755)
        return
    if subprocess.run(["mount", "--bind", folder, folder], capture_output=True).returncode != 0:
        test.skipTest("no bind mount possible here")
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True, capture_output=True)
        yield
    finally:
        subprocess.run(["umount", folder], check=True)


if __name__ == "__main__":
    harness.main()
