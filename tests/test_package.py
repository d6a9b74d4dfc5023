"""The Debian package and the installation built from the build tree of the binary under test:
what they hold, what the package depends on, and that the packaged program runs."""

import contextlib
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
import httpstub

ROOT = os.path.dirname(harness.HERE)
BUILD = os.path.dirname(os.path.abspath(harness.CORVANE))
CPACKCONFIG = os.path.join(BUILD, "CPackConfig.cmake")
# Debian 11 as the end-to-end tests have it: bind9 and apt, no compiler, an older C library.
BULLSEYE = os.path.join(os.environ.get("CORVANE_ROOTFS", os.path.join(ROOT, "build", "rootfs")),
                        "bullseye")

# Every file an installation holds, under the prefix, with its mode.
INSTALLED = {
    "bin/corvane": 0o755,
    "share/man/man1/corvane.1.gz": 0o644,
    "share/bash-completion/completions/corvane": 0o644,
}


def run(*command, **kw):
    p = subprocess.run(command, capture_output=True, text=True, timeout=300, **kw)
    if p.returncode != 0:
        raise AssertionError(f"{command} failed ({p.returncode}):\n{p.stdout}\n{p.stderr}")
    return p.stdout


def readtext(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def regularfiles(top):
    found = {}
    for dirpath, _, names in os.walk(top):
        for name in names:
            path = os.path.join(dirpath, name)
            found[os.path.relpath(path, top)] = os.lstat(path).st_mode & 0o7777
    return found


def neededlibraries(binary):
    """The shared libraries the binary names (DT_NEEDED)."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", binary))


def owningpackage(soname):
    """The installed package that ships a library of that name, as dpkg knows it."""
    for line in run("dpkg", "-S", soname).splitlines():
        package, path = line.split(": ", 1)
        if os.path.basename(path) == soname:
            return package.split(":")[0]
    raise AssertionError(f"no package ships {soname}")


def sourceof(path):
    """The source package and version of the installed file at `path`, as Debian names them in
    Built-Using: "glibc (= 2.36-9)"."""
    package = run("dpkg-query", "-S", os.path.realpath(path)).split(": ")[0]
    return run("dpkg-query", "-W", "-f=${source:Package} (= ${source:Version})", package)


def linkedfile(name):
    """Where the compiler finds `name` (libc.a, libstdc++.a) for a link."""
    return run("c++", f"-print-file-name={name}").strip()


@contextlib.contextmanager
def overlaid(root):
    """`root` as a file system that takes writes and forgets them: a root file system shared
    with other tests stays as it was."""
    with tempfile.TemporaryDirectory() as scratch:
        upper, work, merged = (os.path.join(scratch, d) for d in ("upper", "work", "merged"))
        for d in (upper, work, merged):
            os.mkdir(d)
        run("mount", "-t", "overlay", "overlay", "-o",
            f"lowerdir={root},upperdir={upper},workdir={work}", merged)
        try:
            yield merged
        finally:
            run("umount", merged)


def checkinstalled(test, top):
    test.assertEqual(regularfiles(top), INSTALLED)
    with gzip.open(os.path.join(top, "share/man/man1/corvane.1.gz"), "rt", encoding="utf-8") as f:
        test.assertEqual(f.read(), readtext(os.path.join(ROOT, "packaging", "corvane.1")))
    test.assertEqual(readtext(os.path.join(top, "share/bash-completion/completions/corvane")),
                     readtext(os.path.join(ROOT, "packaging", "corvane.bash-completion")))
    # The installed program is the one that was built: it runs and keeps its exit statuses.
    binary = os.path.join(top, "bin", "corvane")
    helped = subprocess.run([binary, "--help"], capture_output=True, text=True)
    test.assertEqual((helped.returncode, helped.stderr), (0, ""))
    test.assertTrue(helped.stdout.startswith("usage: corvane "), helped.stdout)
    bare = subprocess.run([binary], capture_output=True, text=True)
    test.assertEqual((bare.returncode, bare.stdout), (2, ""))


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "CMakeCache.txt")),
                     f"{harness.CORVANE} does not stand in a CMake build tree")
class Install(unittest.TestCase):
    def test_install_puts_every_file_under_the_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            run("cmake", "--install", BUILD, "--prefix", prefix)
            checkinstalled(self, prefix)


@unittest.skipUnless(os.path.exists(os.path.join(BUILD, "CMakeCache.txt")),
                     f"{harness.CORVANE} does not stand in a CMake build tree")
@unittest.skipUnless(shutil.which("cpack") and shutil.which("dpkg-deb"),
                     "cpack or dpkg-deb is missing: no Debian package to check")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        # A package directory of its own, so that the build tree is left as it was.
        run("cpack", "-G", "DEB", "--config", CPACKCONFIG, "-B", cls.work)
        debs = [n for n in os.listdir(cls.work) if n.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.work, debs[0])
        cls.fields = {}
        for name in ("Package", "Version", "Architecture", "Maintainer", "Section", "Depends",
                     "Description", "Built-Using", "Static-Built-Using"):
            cls.fields[name] = run("dpkg-deb", "-f", cls.deb, name).strip()
        cls.root = os.path.join(cls.work, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_control_fields(self):
        version = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', readtext(CPACKCONFIG))
        expected = {
            "Package": "corvane",
            "Version": version.group(1),
            "Architecture": run("dpkg", "--print-architecture").strip(),
            "Maintainer": "corvane developers <corvane@localhost>",
            "Section": "utils",
        }
        for name, value in expected.items():
            with self.subTest(field=name):
                self.assertEqual(self.fields[name], value)
        self.assertIn("monitoring agent", self.fields["Description"])
        self.assertEqual(os.path.basename(self.deb),
                         f"corvane_{expected['Version']}_{expected['Architecture']}.deb")

    def test_files_under_usr(self):
        self.assertEqual(sorted(os.listdir(self.root)), ["usr"])
        checkinstalled(self, os.path.join(self.root, "usr"))

    @unittest.skipUnless(shutil.which("readelf"), "readelf is missing")
    def test_depends_covers_every_library_the_binary_loads(self):
        depends = {d.split()[0]: d for d in re.split(r",\s*", self.fields["Depends"]) if d}
        for soname in neededlibraries(os.path.join(self.root, "usr/bin/corvane")):
            with self.subTest(library=soname):
                package = owningpackage(soname)
                self.assertIn(package, depends)
                # Computed from the symbols the binary uses, so it carries a lower bound.
                self.assertRegex(depends[package], r"\(>= [^)]+\)")
        # libstdc++ is linked in: a DNS host needs no C++ runtime package for it.
        if "libstdc++.so.6" not in neededlibraries(harness.CORVANE):
            self.assertNotIn("libstdc++6", depends)

    @unittest.skipIf(neededlibraries(harness.CORVANE), "the binary under test is not static")
    def test_built_using_names_what_the_static_program_holds(self):
        """The exact sources of what was linked in, so that their security updates are known to
        call for a rebuild of the package."""
        cases = [
            ("Built-Using", [linkedfile("libc.a")]),
            ("Static-Built-Using", [linkedfile("libstdc++.a"), "/usr/include/expat.h",
                                    "/usr/include/boost/version.hpp"]),
        ]
        for field, files in cases:
            listed = re.split(r",\s*", self.fields[field])
            for path in files:
                with self.subTest(field=field, file=path):
                    self.assertIn(sourceof(path), listed)

    @unittest.skipUnless(os.geteuid() == 0 and os.path.isdir(BULLSEYE),
                         f"needs root and the Debian 11 root file system {BULLSEYE}")
    def test_installs_and_answers_on_a_host_without_build_tools(self):
        document = (b'<?xml version="1.0"?><statistics version="3.11.1"><server>'
                    b'<counters type="nsstat"><counter name="Requestv4">417</counter></counters>'
                    b"</server></statistics>")
        with overlaid(BULLSEYE) as host:
            shutil.copy(self.deb, os.path.join(host, "tmp", "corvane.deb"))
            run("chroot", host, "dpkg", "-i", "/tmp/corvane.deb")
            with httpstub.serve(body=document):
                answer = run("chroot", host, "corvane", "counter", "-c", "Requestv4")
            self.assertEqual(answer, "417\n")


if __name__ == "__main__":
    unittest.main()
