"""What every part of the end-to-end harness shares: the clock, waiting, helper commands, and
child processes that die with the test process.

TIMEOUT       the default wait, in seconds
now()         CLOCK_BOOTTIME in seconds, the clock of Request.time and Movra.started_at
wait_for(predicate, timeout=TIMEOUT, interval=0.05, what="...") -> the predicate's value
run(args, env=None, check=True, timeout=30, input=None) -> CompletedProcess
              a helper command with its output captured; fails unless it exits with 0
die_with_parent   a preexec_fn: the child is killed when the test process goes

Importing this module makes SIGTERM (how CTest ends a test that runs too long) unwind the test,
so that every cleanup runs and no Xvfb, server or program outlives it.
"""

import ctypes
import signal
import subprocess
import threading
import time

TIMEOUT = 20.0


def now():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def die_with_parent():
    """Runs in a child before exec: it is killed when the test process goes, however it goes."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _terminate_politely(signum, frame):
    # CTest ends a test that runs too long with SIGTERM: unwind, so that every cleanup runs.
    raise SystemExit(128 + signum)


if threading.current_thread() is threading.main_thread():
    signal.signal(signal.SIGTERM, _terminate_politely)


def wait_for(predicate, timeout=TIMEOUT, interval=0.05, what=None):
    """Calls predicate until it returns something true and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1f s waiting for %s"
                                 % (timeout, what or getattr(predicate, "__name__", "a condition")))
        time.sleep(interval)


def stop_child(proc, timeout=5):
    """Ends a stand-in that reads commands on its standard input: closing its input asks it to
    end; one that has not ended within `timeout` seconds is killed. Its output pipe is closed."""
    if proc.poll() is None:
        proc.stdin.close()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    proc.stdout.close()


def run(args, env=None, check=True, timeout=30, input=None):
    r = subprocess.run(args, env=env, input=input, capture_output=True, timeout=timeout)
    if check and r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (args[0], r.returncode,
                                                   r.stderr.decode(errors="replace").strip()))
    return r
