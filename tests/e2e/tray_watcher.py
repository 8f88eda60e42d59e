"""A stand-in tray: it owns org.kde.StatusNotifierWatcher on a session bus, as a desktop's tray
does, takes the items that register with it, and reads and works them as a tray would.

TrayWatcher(bus, host=True)    starts /usr/bin/python3 (python3-gi) on the bus's address; `host`
                               is IsStatusNotifierHostRegistered at the start
    .events() -> [dict]        every event so far, in order:
        {"event": "registered", "service", "sender"}   RegisterStatusNotifierItem
        {"event": "item-gone", "service"}              a registered item's name went
        {"event": "item-signal", "signal", "sender"}     NewIcon, NewToolTip, ... of any item
    .wait_count(name, count, **fields) -> the first `count` events of that name with those
                               fields, once there are as many
    .wait_event(name, **fields) -> the first of them
    .host(on)                  sets IsStatusNotifierHostRegistered and emits
                               StatusNotifierHost(Un)Registered
    .props() -> {name: value}  GetAll of the registered item; IconPixmap and the tooltip's icon
                               as [[width, height, bytes], ...]
    .activate() -> None or an error text        Activate(0, 0)
    .layout() -> [{"id", "label", "enabled", "visible", "type"}]   GetLayout of the item's menu
                               (its root's children), the defaults filled in as the protocol says
    .click(id) -> None or an error text         Event(id, "clicked", 0, 0) on the menu
    .exported() -> [path]      the object paths the item's connection serves (introspected)
    .stop()                    ends it: the watcher's name goes

The last registered item is the one the commands work on.
"""

import base64
import json
import os
import subprocess
import threading

from common import stop_child, wait_for

_PYTHON = "/usr/bin/python3"  # the system's interpreter, for which python3-gi is installed

_CHILD = r"""
import base64, json, sys
from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
XML = '''<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>'''

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
host = sys.argv[1] == "1"
items = []     # the registered services
current = {}   # the last registered item: bus name and path
watches = {}

def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()

def emit_watcher(signal, args=None):
    bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, signal, args)

def item_gone(connection, name, service):
    if service in items:
        items.remove(service)
        emit_watcher("StatusNotifierItemUnregistered", GLib.Variant("(s)", (service,)))
        emit({"event": "item-gone", "service": service})

def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append(service)
        current.update(name=name, path=item_path, sender=sender)
        watches[service] = Gio.bus_watch_name_on_connection(
            bus, name, Gio.BusNameWatcherFlags.NONE, None,
            lambda c, n, s=service: item_gone(c, n, s))
        invocation.return_value(None)
        emit_watcher("StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        emit({"event": "registered", "service": service, "sender": sender})
    else:
        invocation.return_value(None)

def on_get(connection, sender, path, interface, prop):
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", host)
    if prop == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return GLib.Variant("as", items)

def call(name, path, interface, method, args, reply_type):
    return bus.call_sync(name, path, interface, method, args,
                         GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 5000, None)

def pixmaps(value):
    return [[w, h, base64.b64encode(bytes(data)).decode()] for w, h, data in value]

def props():
    (all_props,) = call(current["name"], current["path"], "org.freedesktop.DBus.Properties",
                        "GetAll", GLib.Variant("(s)", (ITEM,)), "(a{sv})").unpack()
    for key in ("IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"):
        if key in all_props:
            all_props[key] = pixmaps(all_props[key])
    if "ToolTip" in all_props:
        name, icon, title, text = all_props["ToolTip"]
        all_props["ToolTip"] = [name, pixmaps(icon), title, text]
    return all_props

def menu_path():
    reply = call(current["name"], current["path"], "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", (ITEM, "Menu")), "(v)")
    return reply.unpack()[0]

def layout():
    revision, (root, root_props, children) = call(
        current["name"], menu_path(), MENU, "GetLayout",
        GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
    return [{"id": child[0], "label": child[1].get("label", ""),
             "enabled": child[1].get("enabled", True), "visible": child[1].get("visible", True),
             "type": child[1].get("type", "standard")} for child in children]

def exported(path="/"):
    # Every object path the item's connection still serves, by introspection.
    (xml,) = call(current["sender"], path, "org.freedesktop.DBus.Introspectable", "Introspect",
                  None, "(s)").unpack()
    node = Gio.DBusNodeInfo.new_for_xml(xml)
    found = [path] if node.interfaces else []
    for child in node.nodes:
        found += exported(path.rstrip("/") + "/" + child.path)
    return found

def command(words):
    if words[0] == "host":
        global host
        host = words[1] == "on"
        emit_watcher("StatusNotifierHostRegistered" if host else "StatusNotifierHostUnregistered")
        return {"host": host}
    if words[0] == "props":
        return {"props": props()}
    if words[0] == "activate":
        call(current["name"], current["path"], ITEM, "Activate", GLib.Variant("(ii)", (0, 0)), None)
        return {}
    if words[0] == "layout":
        return {"layout": layout()}
    if words[0] == "exported":
        return {"exported": exported()}
    if words[0] == "click":
        call(current["name"], menu_path(), MENU, "Event",
             GLib.Variant("(isvu)", (int(words[1]), "clicked", GLib.Variant("i", 0), 0)), None)
        return {}
    return {"error": "unknown command " + words[0]}

def on_line(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    try:
        answer = command(words)
    except GLib.Error as e:
        answer = {"error": e.message}
    answer["event"] = "answer"
    answer["command"] = words[0]
    emit(answer)
    return True

def on_item_signal(connection, sender, path, interface, signal, params):
    emit({"event": "item-signal", "signal": signal, "sender": sender})

node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
bus.signal_subscribe(None, ITEM, None, None, None, Gio.DBusSignalFlags.NONE, on_item_signal)

def on_name(connection, name):
    emit({"event": "ready"})

def on_lost(connection, name):
    emit({"event": "error", "text": "cannot own " + WATCHER})
    loop.quit()

Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_name, on_lost)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
loop = GLib.MainLoop()
loop.run()
"""


class TrayWatcher:
    def __init__(self, bus, host=True):
        self.proc = subprocess.Popen(
            [_PYTHON, "-c", _CHILD, "1" if host else "0"],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
        self._events, self._answers, self._lock = [], [], threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_event("ready")

    def _read(self):
        for line in self.proc.stdout:
            message = json.loads(line)
            with self._lock:
                if message["event"] == "answer":
                    self._answers.append(message)
                else:
                    self._events.append(message)

    def events(self):
        with self._lock:
            return list(self._events)

    def wait_count(self, name, count, **fields):
        """The first `count` events of that name with those fields, once there are as many."""
        def enough():
            if self.proc.poll() is not None:
                raise AssertionError("the stand-in tray ended")
            found = [e for e in self.events() if e["event"] == name
                     and all(e.get(k) == v for k, v in fields.items())]
            return found[:count] if len(found) >= count else None
        return wait_for(enough, what="%d of the stand-in tray's %s %s" % (count, name, fields or ""))

    def wait_event(self, name, **fields):
        return self.wait_count(name, 1, **fields)[0]

    def _ask(self, line):
        with self._lock:
            before = len(self._answers)
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

        def answered():
            if self.proc.poll() is not None:
                raise AssertionError("the stand-in tray ended")
            with self._lock:
                return self._answers[before] if len(self._answers) > before else None
        return wait_for(answered, what="the stand-in tray's answer to " + line)

    def _value(self, line, key):
        answer = self._ask(line)
        if "error" in answer:
            raise AssertionError("%s: %s" % (line, answer["error"]))
        return answer[key]

    def host(self, on):
        self._ask("host " + ("on" if on else "off"))

    def props(self):
        found = self._value("props", "props")
        for key in ("IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"):
            if key in found:
                found[key] = [[w, h, base64.b64decode(data)] for w, h, data in found[key]]
        return found

    def activate(self):
        return self._ask("activate").get("error")

    def layout(self):
        return self._value("layout", "layout")

    def exported(self):
        return self._value("exported", "exported")

    def click(self, item_id):
        return self._ask("click %d" % item_id).get("error")

    def stop(self):
        stop_child(self.proc)
