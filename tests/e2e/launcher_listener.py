"""A stand-in dock: it listens on a session bus for com.canonical.Unity.LauncherEntry `Update`
signals, as the docks that show unread counts do, and asks a sender's `Query` on request.

LauncherListener(bus)          starts /usr/bin/python3 (python3-gi) on the bus's address
    .updates() -> [{"sender", "path", "app_uri", "props"}]   every Update so far, in order
    .wait(count, timeout) -> that list once it holds at least `count` signals
    .query(sender, path) -> {"app_uri", "props"} or {"error": text}
    .stop()
"""

import json
import os
import subprocess
import threading

from common import stop_child, wait_for

_PYTHON = "/usr/bin/python3"  # the system's interpreter, for which python3-gi is installed

_CHILD = r"""
import json, sys
from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()

def on_update(connection, sender, path, interface, signal, params):
    app_uri, props = params.unpack()
    emit({"update": {"sender": sender, "path": path, "app_uri": app_uri, "props": props}})

bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                     Gio.DBusSignalFlags.NONE, on_update)

def on_line(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    sender, path = line.split()
    try:
        reply = bus.call_sync(sender, path, "com.canonical.Unity.LauncherEntry", "Query", None,
                              GLib.VariantType("(sa{sv})"), Gio.DBusCallFlags.NONE, 5000, None)
        app_uri, props = reply.unpack()
        emit({"query": {"app_uri": app_uri, "props": props}})
    except GLib.Error as e:
        emit({"query": {"error": e.message}})
    return True

GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
loop = GLib.MainLoop()
emit({"ready": True})
loop.run()
"""


class LauncherListener:
    def __init__(self, bus):
        self.proc = subprocess.Popen(
            [_PYTHON, "-c", _CHILD], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
        self._updates, self._queries, self._lock = [], [], threading.Lock()
        self._ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        wait_for(self._ready.is_set, what="the stand-in dock to listen")

    def _read(self):
        for line in self.proc.stdout:
            message = json.loads(line)
            with self._lock:
                if "update" in message:
                    self._updates.append(message["update"])
                elif "query" in message:
                    self._queries.append(message["query"])
            if "ready" in message:
                self._ready.set()

    def updates(self):
        with self._lock:
            return list(self._updates)

    def wait(self, count, timeout=None):
        def enough():
            if self.proc.poll() is not None:
                raise AssertionError("the stand-in dock ended")
            found = self.updates()
            return found if len(found) >= count else None
        kw = {} if timeout is None else {"timeout": timeout}
        return wait_for(enough, what="%d launcher signals" % count, **kw)

    def query(self, sender, path):
        with self._lock:
            before = len(self._queries)
        self.proc.stdin.write(("%s %s\n" % (sender, path)).encode())
        self.proc.stdin.flush()

        def answered():
            with self._lock:
                return self._queries[before] if len(self._queries) > before else None
        return wait_for(answered, what="the answer to Query")

    def stop(self):
        stop_child(self.proc)
