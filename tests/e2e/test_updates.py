"""Self-update, end to end: test builds of this project (1.0.0 running, 1.1.0 published) check an
HTTPS server on 127.0.0.1 that they trust through the test build's CA setting, download and verify
the signed package, install it into their bundle and restart into the new version. The checks are
started from the tray's update item; what the user learns is read from the recorded
notifications, the item's label and the start page."""

import contextlib
import hashlib
import os
import subprocess
import tarfile
import tempfile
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


def up_to_date(version):
    return (UP_TO_DATE, f"Vous utilisez la dernière version ({version}).")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def packaged_program(package):
    with tarfile.open(package) as archive:
        member = next(m for m in archive.getmembers() if m.name.lstrip("./") == "bin/quindo")
        return hashlib.sha256(archive.extractfile(member).read()).hexdigest()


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
        """Starts `program` instead of the harness's one; returns its tray item."""
        original, harness.PROGRAM = harness.PROGRAM, program
        try:
            session.start(*args)
        finally:
            harness.PROGRAM = original
        return session.tray.wait_for_item(30)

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
        with self.session() as s:
            self.server.publish("1.0.0", b"unused", "unused")
            item = self.start(s, os.path.join(self.builds.old, "quindo"), "--hidden")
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
            item = self.start(s, os.path.join(self.builds.old, "quindo"), "--hidden")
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
            pid = s.program.pid
            self.offer()
            self.assertEqual(self.click_update(s, item), READY)

            # Server down from here: the restarted start page stays on its offline view.
            self.server.stop()
            s.tray.click(item, "update")
            wait_for(lambda: len(s.tray.items()) == 2, 60, "the restarted program's tray item")
            self.assertIsNone(s.program.poll())
            self.assertEqual(s.program.pid, pid)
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
