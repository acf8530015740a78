"""The update package (`package-update` target): a gzip tar with the bundle at its root, the bundle
marker included, and the documented minisign command signs it with a trusted comment the update
check reads."""

import os
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest

BUILD = os.environ.get("QUINDO_BUILD_DIR", "build")
SOURCE = os.environ.get("QUINDO_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APP_ID = "com.velmora.quindo"


class UpdatePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(os.path.join(BUILD, "quindo"), os.X_OK):
            raise unittest.SkipTest(f"{BUILD}/quindo is not built")
        cls.tmp = tempfile.mkdtemp(prefix="quindo-update-")
        cls.package = os.path.join(cls.tmp, "quindo-1.0.0-linux-x86_64.tar.gz")
        subprocess.run(["cmake", f"-DBUILD_DIR={BUILD}", f"-DOUTPUT={cls.package}", "-P",
                        os.path.join(SOURCE, "cmake", "PackageUpdate.cmake")],
                       check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_bundle_at_the_archive_root(self):
        with tarfile.open(self.package, "r:gz") as tar:
            members = {os.path.normpath(m.name): m for m in tar.getmembers()}
        for name, member in members.items():
            self.assertFalse(name.startswith(("/", "..")), name)
            self.assertTrue(member.isdir() or member.isfile(), name)
            self.assertEqual((member.uid, member.gid), (0, 0), name)
        program = members["bin/quindo"]
        self.assertTrue(program.mode & stat.S_IXUSR)
        self.assertTrue(members["bin/libquindo-program.so"].isfile())
        self.assertTrue(members[".quindo-bundle"].isfile())
        for name in (f"share/applications/{APP_ID}.desktop", f"share/metainfo/{APP_ID}.metainfo.xml",
                     f"share/icons/hicolor/256x256/apps/{APP_ID}.png"):
            self.assertIn(name, members)
        self.assertFalse(any(n.startswith("quindo") for n in members), "no enclosing folder")
        self.assertFalse(os.path.exists(self.package + ".stage"))

    def test_unpacked_program_checks_its_library(self):
        """The updater runs the unpacked bin/quindo with QUINDO_SELF_CHECK=1 before it swaps
        bundles: the launcher passes only with its own program library beside it."""
        bundle = os.path.join(self.tmp, "bundle")
        with tarfile.open(self.package, "r:gz") as tar:
            tar.extractall(bundle)
        program = os.path.join(bundle, "bin", "quindo")
        env = {"PATH": "/usr/bin:/bin", "QUINDO_SELF_CHECK": "1"}
        done = subprocess.run([program], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (0, "1.0.0\n"), done.stderr)
        os.remove(os.path.join(bundle, "bin", "libquindo-program.so"))
        done = subprocess.run([program], env=env, capture_output=True, text=True, timeout=60)
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(done.stdout, "")
        # Started without it: one line says why, and nothing is left running.
        done = subprocess.run([program], env={"PATH": "/usr/bin:/bin", "QUINDO_SUPERVISED": "1"},
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"^démarrage de Quindo impossible: libquindo-program\.so "
                                      r"introuvable\n$")

    def test_documented_signing_command(self):
        secret, public = os.path.join(self.tmp, "test.key"), os.path.join(self.tmp, "test.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True,
                       capture_output=True)
        subprocess.run(["minisign", "-S", "-s", secret, "-m", self.package, "-t", "version:1.0.0"],
                       check=True, capture_output=True)
        verified = subprocess.run(["minisign", "-V", "-p", public, "-m", self.package],
                                  check=True, capture_output=True, text=True).stdout
        self.assertIn("Trusted comment: version:1.0.0", verified)


if __name__ == "__main__":
    unittest.main(verbosity=2)
