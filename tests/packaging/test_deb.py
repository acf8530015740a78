"""The .deb built by CPack from the build folder: file name, control fields and contents, read back
with dpkg-deb. Nothing is installed on this machine."""

import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("QUINDO_BUILD_DIR", "build")
APP_ID = "com.velmora.quindo"
RUNTIME_PACKAGES = ["libgtk-4-1", "libwebkitgtk-6.0-4", "libdbusmenu-glib4", "libcurl4",
                    "libsodium23", "libarchive13", "libidn2-0"]
HICOLOR = [f"./usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in (48, 64, 128, 256)]


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


class DebPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(os.path.join(BUILD, "quindo"), os.X_OK):
            raise unittest.SkipTest(f"{BUILD}/quindo is not built")
        cls.tmp = tempfile.mkdtemp(prefix="quindo-deb-")
        run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.tmp)
        cls.deb = os.path.join(cls.tmp, "quindo_1.0.0_amd64.deb")
        # name -> (type letter, link target or "")
        cls.entries = {}
        for line in run("dpkg-deb", "-c", cls.deb).splitlines():
            fields = line.split(None, 5)
            name, _, target = fields[5].partition(" -> ")
            cls.entries[name.rstrip("/") or "."] = (fields[0][0], target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "quindo")
        self.assertEqual(self.field("Version"), "1.0.0")
        self.assertEqual(self.field("Architecture"), "amd64")
        self.assertTrue(self.field("Maintainer"))
        self.assertIn("Quindo", self.field("Description"))
        depends = {d.strip().split(" ")[0] for d in self.field("Depends").split(",")}
        for package in RUNTIME_PACKAGES:
            self.assertIn(package, depends)

    def test_layout(self):
        files = {n: kind for n, (kind, _) in self.entries.items() if kind != "d"}
        expected = {"./opt/quindo/bin/quindo": "-", "./usr/bin/quindo": "l",
                    f"./usr/share/applications/{APP_ID}.desktop": "-",
                    f"./usr/share/metainfo/{APP_ID}.metainfo.xml": "-",
                    f"./usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg": "-",
                    # The tray's symbolic icon, found in the system's data folders at run time.
                    f"./usr/share/icons/hicolor/scalable/status/{APP_ID}-tray-symbolic.svg": "-"}
        expected.update({p: "-" for p in HICOLOR})
        expected.update({"./usr/share/doc/quindo/copyright": "-",
                         "./usr/share/doc/quindo/changelog.gz": "-",
                         "./usr/share/man/man1/quindo.1.gz": "-",
                         "./usr/share/lintian/overrides/quindo": "-"})
        for name, kind in expected.items():
            self.assertEqual(files.get(name), kind, name)
        self.assertEqual(self.entries["./usr/bin/quindo"][1], "/opt/quindo/bin/quindo")
        self.assertEqual(files.get("./opt/quindo/bin/libquindo-program.so"), "-")
        # Only the program under /opt and what the desktop looks up under /usr: no bundle marker
        # (apt, not the self-updater, replaces this copy) and no stray install prefix.
        for name in files:
            self.assertTrue(name in ("./opt/quindo/bin/quindo", "./usr/bin/quindo",
                                     "./opt/quindo/bin/libquindo-program.so")
                            or name.startswith(("./usr/share/applications/",
                                                "./usr/share/icons/hicolor/",
                                                "./usr/share/metainfo/", "./usr/share/doc/quindo/",
                                                "./usr/share/man/man1/quindo.",
                                                "./usr/share/lintian/overrides/quindo")), name)

    def test_desktop_entry_starts_the_packaged_program(self):
        root = os.path.join(self.tmp, "root")
        run("dpkg-deb", "-x", self.deb, root)
        entry = os.path.join(root, "usr/share/applications", f"{APP_ID}.desktop")
        run("desktop-file-validate", entry)
        with open(entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertIn("Exec=/opt/quindo/bin/quindo", lines)
        self.assertIn(f"Icon={APP_ID}", lines)
        binary = os.path.join(root, "opt/quindo/bin/quindo")
        self.assertTrue(os.access(binary, os.X_OK))
        # Stripped: no debugging sections travel in the package.
        self.assertNotIn(".debug_info", run("readelf", "-S", "-W", binary))

    def test_lintian_finds_nothing_to_fix(self):
        # Errors and warnings both fail; lintian's informational notes do not.
        done = subprocess.run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit",
                               self.deb], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_manual_page_names_the_flag_files_and_exit_status(self):
        root = os.path.join(self.tmp, "man")
        run("dpkg-deb", "-x", self.deb, root)
        page = os.path.join(root, "usr/share/man/man1/quindo.1.gz")
        text = run("man", "--warnings", "-l", "-E", "UTF-8", page,
                   env={**os.environ, "MANWIDTH": "200", "MAN_KEEP_FORMATTING": ""})
        for needle in ("--hidden", "settings.json", "EXIT STATUS", "démarrage de Quindo impossible"):
            self.assertIn(needle, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
