#!/usr/bin/env python3
"""Start-up of movra.exe under wine, which has no WebView2 Runtime.

    startup_smoke.py --wine-exec wine-exec.sh --work DIR --product movra.exe
                     --probe movra_stack_probe.exe --loaders NAME=WebView2Loader.dll ...

Run it with an X display (xvfb-run). Every case copies the program (and, where the case has one,
a stand-in WebView2Loader.dll) into a folder of its own, runs it, and expects the start-up to end
with status 101 and "Failed to setup app: " followed by a description of what is missing. The
probe is a test build of the same program that reports, from inside the context thread, the
thread's name and stack reservation.
"""

import argparse
import shutil
import subprocess
import sys
from pathlib import Path

SETUP_FAILED = "Failed to setup app: "
PROBE_LINE = ("stack probe: thread 'create generated application context' has a stack "
              "reservation of 8388608 bytes")

# (case, program, loader stand-in or None, arguments, texts that must follow SETUP_FAILED on
#  stderr, texts that must appear before that line, texts that must not appear)
MISSING = ("the Microsoft Edge WebView2 Runtime is not installed on this computer; install the "
           "Evergreen WebView2 Runtime from Microsoft, then start the program again")

CASES = [
    # No WebView2Loader.dll: the runtime is looked for in the registry, and wine has none.
    ("no loader and no runtime", "product", None, [], [MISSING], [], ["stack probe"]),
    ("command-line arguments are ignored", "product", None, ["--devtools", "C:\\x", "https://a"],
     [MISSING], [], []),
    ("context built on the 8 MiB thread first", "probe", None, [], [MISSING], [PROBE_LINE], []),
    ("loader without its entry points", "product", "no_exports", [],
     ["does not export CreateCoreWebView2EnvironmentWithOptions"], [], []),
    ("loader that finds no runtime", "product", "no_runtime", [], [MISSING + " ("], [], []),
    ("a runtime whose environment cannot be made", "product", "runtime", [],
     # The web engine's profile goes to com.orvane.movra in the local application data.
     ["the WebView2 environment could not be created for the user data folder C:\\users\\",
      "\\AppData\\Local\\com.orvane.movra: "], [], []),
]


def run_case(args, name, program, loader, argv, after, before, absent):
    folder = Path(args.work) / name.replace(" ", "-")
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    exe = folder / "movra.exe"
    shutil.copy2(args.product if program == "product" else args.probe, exe)
    if loader:
        shutil.copy2(args.loaders[loader], folder / "WebView2Loader.dll")
    proc = subprocess.run([args.wine_exec, str(exe), *argv], capture_output=True,
                          text=True, errors="replace", timeout=180)
    problems = []
    if proc.returncode != 101:
        problems.append(f"exit status {proc.returncode}, expected 101")
    lines = proc.stderr.splitlines()
    failed_at = next((i for i, line in enumerate(lines) if SETUP_FAILED in line), None)
    if failed_at is None:
        problems.append(f"no {SETUP_FAILED!r} line")
    else:
        description = lines[failed_at].split(SETUP_FAILED, 1)[1]
        problems += [f"{text!r} not in the description {description!r}"
                     for text in after if text not in description]
        problems += [f"{text!r} not printed before it" for text in before
                     if not any(text in line for line in lines[:failed_at])]
    problems += [f"{text!r} printed" for text in absent if text in proc.stderr]
    print(f"{'ok  ' if not problems else 'FAIL'} {name}")
    for p in problems:
        print(f"       {p}")
    if problems:
        print("       stderr:\n" + "\n".join("         " + line for line in lines))
    return not problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-exec", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--loaders", nargs="+", required=True, help="NAME=path of a stand-in")
    args = parser.parse_args()
    args.loaders = dict(item.split("=", 1) for item in args.loaders)

    results = [run_case(args, *case) for case in CASES]
    passed = sum(results)
    print(f"{passed} passed, {len(results) - passed} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
