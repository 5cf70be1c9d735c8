"""One version and one licence for the library and the tools, and the installed tools finding
an installed library: under the prefix pip installed them in, or where pkg-config says."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from end_to_end import child_environment, library_or_skip
from hostlink_tools.version import VERSION, header_version

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("HOSTLINK_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
TOOLS = os.path.join(SOURCE, "host-tools")
HEADER_VERSION = header_version(os.path.join(SOURCE, "include", "hostlink.h"))


def pip_or_skip():
    if subprocess.run([sys.executable, "-m", "pip", "--version"],
                      capture_output=True).returncode != 0:
        raise unittest.SkipTest("pip is not available to this Python")


def pip_install(*where):
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps",
                           "--no-index", "--no-build-isolation", *where, TOOLS],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(done.stderr)


def installed(command, *args, env):
    """(status, stdout, stderr) of an installed `hostlink` run outside the source tree."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("HOSTLINK_LIBRARY", "LD_LIBRARY_PATH", "PKG_CONFIG_PATH")}
    environment.update(env)
    done = subprocess.run([command, *args], capture_output=True, text=True, env=environment,
                          cwd=tempfile.gettempdir(), timeout=60)
    return done.returncode, done.stdout, done.stderr


class OneVersion(unittest.TestCase):
    def test_tools_changelog_and_header_agree(self):
        self.assertRegex(HEADER_VERSION, r"^\d+\.\d+\.\d+$")
        self.assertEqual(VERSION, HEADER_VERSION)
        with open(os.path.join(SOURCE, "CHANGELOG.md"), encoding="utf-8") as f:
            newest = re.search(r"^## (\S+)", f.read(), re.M)
        self.assertEqual(newest.group(1), HEADER_VERSION)
        with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as f:
            self.assertEqual(f.readline().strip(), "MIT License")
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            self.assertIn("\nVersion %s (library and host tools alike" % HEADER_VERSION, f.read())

    def test_version_names_the_tools_and_the_library_loaded(self):
        library = library_or_skip()
        done = subprocess.run([sys.executable, "-m", "hostlink_tools", "--version"],
                              capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, HOSTLINK_LIBRARY=library,
                                       **child_environment(library)))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), [
            "hostlink-tools %s" % HEADER_VERSION,
            "libhostlink %s (%s)" % (HEADER_VERSION, os.path.realpath(library))])


class Wheel(unittest.TestCase):
    def test_the_wheel_carries_version_licence_and_dissector(self):
        pip_or_skip()
        with tempfile.TemporaryDirectory() as out:
            done = subprocess.run([sys.executable, "-m", "pip", "wheel", "--quiet", "--no-deps",
                                   "--no-index", "--no-build-isolation", "-w", out, TOOLS],
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            (name,) = os.listdir(out)
            self.assertEqual(name, "hostlink_tools-%s-py3-none-any.whl" % HEADER_VERSION)
            with zipfile.ZipFile(os.path.join(out, name)) as wheel:
                info = "hostlink_tools-%s.dist-info/" % HEADER_VERSION
                metadata = wheel.read(info + "METADATA").decode()
                self.assertIn("\nVersion: %s\n" % HEADER_VERSION, metadata)
                self.assertIn("\nLicense: MIT\n", metadata)
                self.assertTrue(wheel.read(info + "LICENSE").startswith(b"MIT License"))
                self.assertIn('\nBUILT = "%s"\n' % HEADER_VERSION,
                              wheel.read("hostlink_tools/version.py").decode())
                with open(os.path.join(TOOLS, "hostlink_tools", "hostlink.lua"), "rb") as f:
                    self.assertEqual(wheel.read("hostlink_tools/hostlink.lua"), f.read())


class FindingTheLibrary(unittest.TestCase):
    """The library installed with `cmake --install --prefix P`, the tools with pip."""

    @classmethod
    def setUpClass(cls):
        pip_or_skip()
        cls.library = library_or_skip()
        cls.env = child_environment(cls.library)
        cls.work = tempfile.mkdtemp(prefix="hostlink-release-")
        cls.prefix = os.path.join(cls.work, "prefix")
        done = subprocess.run(["cmake", "--install", os.path.dirname(cls.library), "--prefix",
                               cls.prefix], capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError(done.stdout + done.stderr)
        cls.installed = os.path.realpath(os.path.join(cls.prefix, "lib", "libhostlink.so.1"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_under_the_prefix_pip_installed_the_tools_in(self):
        pip_install("--prefix", self.prefix)
        site = os.path.join(self.prefix, "lib", "python%d.%d" % sys.version_info[:2],
                            "site-packages")
        command = os.path.join(self.prefix, "bin", "hostlink")
        status, out, err = installed(command, "--version", env=dict(self.env, PYTHONPATH=site))
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[1], "libhostlink %s (%s)" % (HEADER_VERSION,
                                                                       self.installed))
        status, out, err = installed(command, "dissector", env=dict(PYTHONPATH=site))
        self.assertEqual((status, out.strip()),
                         (0, os.path.join(site, "hostlink_tools", "hostlink.lua")), err)
        self.assertTrue(os.path.isfile(out.strip()))

    def test_where_pkg_config_says_and_only_the_places_looked_in(self):
        target = os.path.join(self.work, "target")
        pip_install("--target", target)
        command = os.path.join(target, "bin", "hostlink")
        pkgconfig = os.path.join(self.prefix, "lib", "pkgconfig")
        env = dict(self.env, PYTHONPATH=target)
        if shutil.which("pkg-config"):
            status, out, err = installed(command, "--version",
                                         env=dict(env, PKG_CONFIG_PATH=pkgconfig))
            self.assertEqual(status, 0, err)
            self.assertEqual(out.splitlines()[1], "libhostlink %s (%s)" % (HEADER_VERSION,
                                                                           self.installed))
        # Nowhere: the error names the places looked in, none inside the package's folder.
        status, out, err = installed(command, "send", "1", "--port", "1", env=env)
        self.assertEqual(status, 1, out)
        self.assertIn("no libhostlink.so found; looked in the loader's search path", err)
        self.assertIn("Give --library PATH or set HOSTLINK_LIBRARY", err)
        self.assertNotIn(target, err)
        self.assertNotIn("build", err)


if __name__ == "__main__":
    unittest.main()
