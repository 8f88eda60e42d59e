#!/usr/bin/env python3
"""The Windows installer under wine, in a wine prefix of this test's own.

    installer_test.py --wine-exec wine-exec.sh --work DIR --setup movra-<version>-setup.exe
                      --program movra.exe --double WebView2Loader.dll --version <version>

Run it with an X display (xvfb-run). In a new prefix (DIR/wineprefix), as a user would:
  - a silent install puts the program, its uninstaller, the Start-menu shortcut and the
    Apps & features entry in place, and the installed program starts: without a WebView2 runtime
    it ends with 101 and says what is missing; with the runtime double beside it, it runs, a
    second start ends with 0, and neither the uninstaller nor the installer runs meanwhile;
  - a silent install over an older copy replaces it where it is;
  - the silent uninstall that Apps & features runs leaves nothing of the program but the profile.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.orvane.movra"
MISSING = ("Failed to setup app: the Microsoft Edge WebView2 Runtime is not installed on this "
           "computer")
REFUSED = 2  # the installer's and the uninstaller's status while the program runs


class Prefix:
    """A wine prefix of the test's own, and the programs run in it."""

    def __init__(self, wine_exec, folder):
        self.wine_exec = wine_exec
        self.folder = Path(folder)
        self.env = dict(os.environ, WINEPREFIX=str(self.folder))

    def make(self):
        # A server left over from an earlier run of this test keeps the old prefix open.
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)
        subprocess.run([self.wine_exec, "--prepare"], env=self.env, check=True, timeout=300)
        users = [u for u in (self.folder / "drive_c/users").iterdir() if u.name != "Public"]
        self.user = users[0]
        self.local = self.user / "AppData/Local"
        self.windows_local = "C:\\users\\" + self.user.name + "\\AppData\\Local"

    def run(self, *argv, timeout=120):
        return subprocess.run([self.wine_exec, *map(str, argv)], env=self.env, capture_output=True,
                              text=True, errors="replace", timeout=timeout)

    def start(self, *argv):
        return subprocess.Popen([self.wine_exec, *map(str, argv)], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def entry(self):
        """The uninstall entry's values as {name: (type, text)}, or None without the key."""
        proc = self.run("reg", "query", KEY)
        if proc.returncode != 0:
            return None
        values = {}
        for line in proc.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], parts[2] if len(parts) == 3 else "")
        return values


class Checks:
    def __init__(self):
        self.failed = 0

    def expect(self, ok, what, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'} {what}")
        if not ok:
            self.failed += 1
            if detail:
                print("       " + str(detail).replace("\n", "\n       "))
        return ok


def install_folder(prefix):
    return prefix.local / "Programs/Movra"


def shortcut(prefix):
    return prefix.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Movra.lnk"


def check_installed(c, prefix, args, when):
    folder = install_folder(prefix)
    program = Path(args.program).read_bytes()
    c.expect((folder / "movra.exe").is_file() and (folder / "movra.exe").read_bytes() == program,
             f"{when}: the program is in %LOCALAPPDATA%\\Programs\\Movra")
    c.expect((folder / "uninstall.exe").is_file(), f"{when}: its uninstaller beside it")
    lnk = shortcut(prefix).read_bytes() if shortcut(prefix).is_file() else b""
    c.expect(b"movra.exe" in lnk.lower() or "movra.exe".encode("utf-16-le") in lnk.lower(),
             f"{when}: the Start-menu shortcut Movra starts movra.exe")
    where = prefix.windows_local + "\\Programs\\Movra"
    expected = {
        "DisplayName": ("REG_SZ", "Movra"),
        "DisplayVersion": ("REG_SZ", args.version),
        "Publisher": ("REG_SZ", "Orvane"),
        "DisplayIcon": ("REG_SZ", where + "\\movra.exe,0"),
        "InstallLocation": ("REG_SZ", where),
        "UninstallString": ("REG_SZ", f'"{where}\\uninstall.exe"'),
        "QuietUninstallString": ("REG_SZ", f'"{where}\\uninstall.exe" /S'),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
    }
    entry = prefix.entry() or {}
    size = entry.pop("EstimatedSize", ("", "0"))
    c.expect(entry == expected, f"{when}: the Apps & features entry", entry)
    c.expect(size[0] == "REG_DWORD" and int(size[1], 16) * 1024 >= len(program),
             f"{when}: EstimatedSize covers the program ({size[1]} KiB)")


def check_runs(c, prefix, args):
    exe = install_folder(prefix) / "movra.exe"
    proc = prefix.run(exe)
    c.expect(proc.returncode == 101 and MISSING in proc.stderr,
             "without a runtime the installed program ends with 101 and says what is missing",
             f"status {proc.returncode}\n{proc.stderr}")

    double = install_folder(prefix) / "WebView2Loader.dll"
    shutil.copy2(args.double, double)
    first = prefix.start(exe)
    try:
        time.sleep(5)
        c.expect(first.poll() is None, "with the runtime double the installed program runs")
        second = prefix.run(exe, timeout=60)
        c.expect(second.returncode == 0, "a second start ends with 0",
                 f"status {second.returncode}\n{second.stderr}")
        # The uninstaller run in place (as "_?=" asks) reports its own status.
        where = prefix.windows_local + "\\Programs\\Movra"
        refused = prefix.run(exe.with_name("uninstall.exe"), "/S", "_?=" + where)
        c.expect(refused.returncode == REFUSED and exe.is_file() and prefix.entry() is not None,
                 "the uninstaller refuses while the program runs",
                 f"status {refused.returncode}")
        refused = prefix.run(args.setup, "/S")
        c.expect(refused.returncode == REFUSED, "the installer refuses while the program runs",
                 f"status {refused.returncode}")
        c.expect(first.poll() is None, "the running program was left alone")
    finally:
        first.kill()
        first.wait()
    double.unlink()


def check_uninstalled(c, prefix):
    profile = prefix.local / "com.orvane.movra"
    profile.mkdir(parents=True, exist_ok=True)
    (profile / "kept.txt").write_text("the user's data")
    entry = prefix.entry() or {}
    quiet = entry.get("QuietUninstallString", ("", ""))[1]
    program, _, switch = quiet.rpartition(" ")
    proc = prefix.run(program.strip('"'), switch)
    c.expect(proc.returncode == 0, "the silent uninstall starts", f"status {proc.returncode}")
    # The uninstaller goes on as a copy of itself in the temporary folder: wait for its end.
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline and (install_folder(prefix).exists() or prefix.entry()):
        time.sleep(1)
    left = sorted(str(p.relative_to(prefix.local)) for p in install_folder(prefix).rglob("*")) \
        if install_folder(prefix).exists() else []
    c.expect(not install_folder(prefix).exists(), "the program's folder is gone", left)
    c.expect(not shortcut(prefix).exists(), "the Start-menu shortcut is gone")
    c.expect(prefix.entry() is None, "the Apps & features entry is gone")
    c.expect((profile / "kept.txt").is_file(), "the profile is kept")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--wine-exec", "--work", "--setup", "--program", "--double", "--version"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    c = Checks()
    prefix = Prefix(args.wine_exec, Path(args.work) / "wineprefix")
    prefix.make()

    proc = prefix.run(args.setup, "/S")
    if c.expect(proc.returncode == 0, "a silent install ends with 0", f"status {proc.returncode}"):
        check_installed(c, prefix, args, "installed")
        check_runs(c, prefix, args)

        # An older copy: another program file and version in the entry.
        (install_folder(prefix) / "movra.exe").write_bytes(b"an older movra.exe")
        prefix.run("reg", "add", KEY, "/v", "DisplayVersion", "/d", "0.0.9", "/f")
        proc = prefix.run(args.setup, "/S")
        c.expect(proc.returncode == 0, "a silent install over it ends with 0",
                 f"status {proc.returncode}")
        check_installed(c, prefix, args, "reinstalled")
        check_uninstalled(c, prefix)
    print(f"{c.failed} failed")
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
