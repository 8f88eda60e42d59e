"""The Debian package made from the build under test (cmake/Packaging.cmake), checked the way
Debian checks packages, then installed into a throw-away root of the test's own, where its program
opens its window under Xvfb, and removed again.

Run by CTest (package_deb), which gives it MOVRA_CPACK_CONFIG (the build's CPackConfig.cmake) and
MOVRA_VERSION. The program runs through the end-to-end harness (../e2e/harness.py) and needs what
those tests need, root included. Never touches the machine's own package database.
"""

import configparser
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from common import run  # noqa: E402
from harness import MovraTestCase  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ICONS = os.path.join(REPO, "native", "icons")
APP_ID = "com.orvane.movra"
CPACK_CONFIG = os.environ.get("MOVRA_CPACK_CONFIG",
                              os.path.join(REPO, "build", "dev", "CPackConfig.cmake"))
VERSION = os.environ.get("MOVRA_VERSION", "0.1.0")

DESKTOP = "usr/share/applications/%s.desktop" % APP_ID
METAINFO = "usr/share/metainfo/%s.metainfo.xml" % APP_ID

# What the package needs: libraries it links (found by dpkg-shlibdeps), and what it needs at run
# time without linking (listed by hand), as groups of alternatives.
REQUIRED_DEPENDS = [
    {"libc6"}, {"libstdc++6"}, {"libgtk-3-0"}, {"libwebkit2gtk-4.1-0"},
    {"glib-networking"}, {"ca-certificates"}, {"gstreamer1.0-plugins-good"},
    {"gstreamer1.0-plugins-bad"}, {"gstreamer1.0-libav"}, {"hunspell-en-us", "hunspell-dictionary"},
]

_made = {}


def setUpModule():
    work = tempfile.mkdtemp(prefix="movra-package-")
    unittest.addModuleCleanup(shutil.rmtree, work, ignore_errors=True)
    out = os.path.join(work, "out")
    r = subprocess.run(["cpack", "--config", CPACK_CONFIG, "-G", "DEB", "-B", out],
                       capture_output=True, text=True, timeout=400)
    if r.returncode != 0:
        raise RuntimeError("cpack failed:\n" + r.stdout + r.stderr)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    if len(debs) != 1:
        raise RuntimeError("cpack made %r, not one .deb" % debs)
    _made["deb"] = os.path.join(out, debs[0])
    _made["tree"] = os.path.join(work, "tree")
    run(["dpkg-deb", "-x", _made["deb"], _made["tree"]])


def files_below(root, skip=()):
    """Paths of every file and symbolic link below root, relative to it."""
    found = set()
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if os.path.normpath(os.path.join(rel, d)) not in skip]
        found.update(os.path.normpath(os.path.join(rel, f)) for f in files)
        found.update(os.path.normpath(os.path.join(rel, d)) for d in dirs
                     if os.path.islink(os.path.join(folder, d)))
    return found


def desktop_entry(root):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    with open(os.path.join(root, DESKTOP), encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(path + " is not a PNG picture")
    return struct.unpack(">II", head[16:24])


def expected_icon_sizes():
    """The icon set's sizes as hicolor names them: NxN.png, and NxN@2x.png at twice the size."""
    sizes = set()
    for name in os.listdir(ICONS):
        m = re.fullmatch(r"(\d+)x(\d+)(@2x)?\.png", name)
        if m:
            k = 2 if m.group(3) else 1
            sizes.add("%dx%d" % (int(m.group(1)) * k, int(m.group(2)) * k))
    return sizes


class PackageTest(unittest.TestCase):
    def test_control_fields_and_dependencies(self):
        deb = _made["deb"]
        self.assertEqual(os.path.basename(deb), "movra_%s_amd64.deb" % VERSION)
        fields = {}
        for key in ("Package", "Version", "Architecture", "Section", "Priority", "Maintainer",
                    "Homepage", "Description", "Depends"):
            fields[key] = run(["dpkg-deb", "-f", deb, key]).stdout.decode().strip()
        self.assertEqual(
            [fields[k] for k in ("Package", "Version", "Architecture", "Section", "Priority")],
            ["movra", VERSION, "amd64", "net", "optional"])
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^@\s<>]+@[^@\s<>]+\.[a-z]+>$")
        self.assertRegex(fields["Homepage"], r"^https://[^/\s]+/")
        summary, _, extended = fields["Description"].partition("\n")
        self.assertTrue(summary.strip() and extended.strip(), fields["Description"])

        groups = [{re.sub(r"\s*\(.*\)", "", alt).strip() for alt in group.split("|")}
                  for group in fields["Depends"].split(",")]
        for wanted in REQUIRED_DEPENDS:
            self.assertIn(wanted, groups, fields["Depends"])
        # Every relation, versions included, can be met on this Debian: a simulation only.
        sim = subprocess.run(["apt-get", "-s", "-o", "Debug::NoLocking=1", "install", deb],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(sim.returncode, 0, sim.stdout + sim.stderr)
        self.assertRegex(sim.stdout, r"(?m)^Inst movra ")

    def test_debian_checks_pass(self):
        tree = _made["tree"]
        r = subprocess.run(["lintian", "--tag-display-limit", "0", _made["deb"]],
                           capture_output=True, text=True, timeout=400)
        # Neither errors nor warnings (information tags may stay).
        self.assertNotRegex(r.stdout, r"(?m)^[EW]: ", r.stdout + r.stderr)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

        r = subprocess.run(["desktop-file-validate", os.path.join(tree, DESKTOP)],
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        r = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic",
                            os.path.join(tree, METAINFO)], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout, r"(?m)^[EWIP]: ")

    def test_entry_icons_and_metainfo_name_the_installed_files(self):
        tree = _made["tree"]
        entry = desktop_entry(tree)
        self.assertEqual(entry["Exec"], "movra")
        program = os.path.join(tree, "usr", "bin", "movra")
        with open(program, "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF")
        self.assertTrue(os.access(program, os.X_OK))

        hicolor = os.path.join(tree, "usr", "share", "icons", "hicolor")
        installed = {p for p in files_below(hicolor)}
        sizes = expected_icon_sizes()
        self.assertIn("256x256", sizes)
        self.assertEqual(installed, {"%s/apps/%s.png" % (s, entry["Icon"]) for s in sizes})
        for s in sizes:
            path = os.path.join(hicolor, s, "apps", entry["Icon"] + ".png")
            self.assertEqual("%dx%d" % png_size(path), s, path)

        meta = ET.parse(os.path.join(tree, METAINFO)).getroot()
        self.assertEqual(meta.findtext("id"), APP_ID)
        self.assertEqual(meta.find("launchable").text, os.path.basename(DESKTOP))
        self.assertEqual(meta.find("releases/release").get("version"), VERSION)


class InstalledProgramTest(MovraTestCase):
    def test_installs_opens_its_window_and_is_removed(self):
        root = tempfile.mkdtemp(prefix="movra-root-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        admin = os.path.join("var", "lib", "dpkg")
        for d in ("info", "updates"):
            os.makedirs(os.path.join(root, admin, d))
        for f in ("status", "available"):
            open(os.path.join(root, admin, f), "w").close()
        dpkg = ["dpkg", "--root=" + root]
        # The root holds no other package: the relations are the simulation's to check.
        run(dpkg + ["--force-depends", "--install", _made["deb"]], timeout=120)
        status = run(dpkg + ["--status", "movra"]).stdout.decode()
        self.assertIn("Status: install ok installed", status)
        self.assertEqual(files_below(root, skip={admin}), files_below(_made["tree"]))

        entry = desktop_entry(root)
        app = self.launch(exe=os.path.join(root, "usr", "bin", entry["Exec"]))
        wid = app.window()
        self.assertEqual(self.display.window_name(wid), entry["Name"])
        self.server.wait_for_request("/chat.html")
        out = run(["xprop", "-id", str(wid), "WM_CLASS"], env=self.display.env()).stdout.decode()
        m = re.fullmatch(r'WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"\s*', out)
        self.assertIsNotNone(m, out)
        # The desktop matches the window to its entry by the class part; the instance part is
        # the application id as well.
        self.assertEqual((m.group(1), m.group(2)), (APP_ID, entry["StartupWMClass"]))
        self.display.close_window(wid)
        self.assertEqual(app.wait(), 0, app.stderr)

        run(dpkg + ["--remove", "movra"], timeout=120)
        self.assertEqual(files_below(root, skip={admin}), set())
        self.assertEqual([d for d, _, _ in os.walk(root)
                          if not os.path.relpath(d, root).startswith(admin)],
                         [root, os.path.join(root, "var"), os.path.join(root, "var", "lib")])
        gone = subprocess.run(dpkg + ["--status", "movra"], capture_output=True, text=True)
        self.assertNotEqual(gone.returncode, 0, gone.stdout)


if __name__ == "__main__":
    unittest.main()
