"""What the program's windows show, read from their accessibility tree (AT-SPI): which window has
the keyboard focus as the toolkit sees it, which widget in it has the focus, and the text of its
entries and labels. A test waits on these where a dialog's state is not visible to X.

windows(display, name=None) -> [Node]   the top-level windows of every program on the display
    whose accessible name matches the regular expression `name` (case-insensitive, as
    Display.find_windows), each with what is showing in it (a hidden widget is left out with
    everything in it; a web view's page is showing beneath containers that the toolkit does not
    mark showing, which are kept for it); [] while there is none or the accessibility bus is not
    up yet. A
    window's accessible name is its title, but a message dialog's is its kind ("Question",
    "Warning").
active(display, name, timeout=TIMEOUT) -> Node
    waits until the window takes keys (it is active: it has the keyboard focus, as the
    toolkit sees it) and returns it
Node    .role ("dialog", "alert", "file chooser", "text", "push button", ...), .name, .states (a
        set of "active", "focused", "showing", "sensitive", "editable", "checked"), .text (of a
        text, label, paragraph or live region), .children; .walk() -> every node at and below it,
        in tree order;
        .find(role=None, name=None, state=None) -> [Node] at and below it with all of these;
        .focused() -> the widget at or below it that has the focus, or None

The tree is read by a child process (python3-gi, gir1.2-atspi-2.0) from the accessibility bus
that the program's session started (at-spi2-core), whose address the bus publishes on the X root
window (AT_SPI_BUS). Each read takes a few tenths of a second.
"""

import json
import re
import subprocess
import sys

from common import TIMEOUT, run, wait_for

_STATES = ("active", "focused", "showing", "sensitive", "editable", "checked")
# A page's live regions too: role=status ("status bar") and role=alert ("notification").
_TEXT_ROLES = ("text", "label", "entry", "password text", "paragraph", "status bar",
               "notification")
# A dialog's tree is some ten levels deep; the limit only guards against a loop.
_MAX_DEPTH = 30
# The system's interpreter, for which python3-gi is installed.
_PYTHON = "/usr/bin/python3"


class Node:
    def __init__(self, role, name, states, text=None, children=()):
        self.role, self.name, self.states, self.text = role, name, set(states), text
        self.children = list(children)

    @classmethod
    def from_json(cls, data):
        return cls(data["role"], data["name"], data["states"], data.get("text"),
                   [cls.from_json(c) for c in data.get("children", [])])

    def walk(self):
        yield self
        for child in self.children:
            yield from child.walk()

    def find(self, role=None, name=None, state=None):
        return [n for n in self.walk() if (role is None or n.role == role)
                and (name is None or n.name == name) and (state is None or state in n.states)]

    def focused(self):
        found = self.find(state="focused")
        return found[0] if found else None

    def __repr__(self):
        return "Node(%r, %r, %s%s)" % (self.role, self.name, sorted(self.states),
                                       "" if self.text is None else ", text=%r" % self.text)


def bus_address(display):
    """The accessibility bus's address, from the X root window; None while there is none."""
    out = run(["xprop", "-root", "AT_SPI_BUS"], env=display.env(), check=False).stdout.decode()
    found = re.search(r'AT_SPI_BUS\(STRING\) = "(.*)"', out)
    return found.group(1) if found else None


def windows(display, name=None):
    address = bus_address(display)
    if not address:
        return []
    env = display.env()
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env["AT_SPI_BUS_ADDRESS"] = address
    r = subprocess.run([_PYTHON, __file__, name or ""], env=env, capture_output=True,
                       timeout=30)
    if r.returncode != 0:
        raise RuntimeError("reading the accessibility tree failed: "
                           + r.stderr.decode(errors="replace").strip()[-2000:])
    return [Node.from_json(w) for w in json.loads(r.stdout)]


def active(display, name, timeout=TIMEOUT):
    def found():
        return next((w for w in windows(display, name) if "active" in w.states), None)
    return wait_for(found, timeout, what="the window %s to have the focus" % name)


# ---------------------------------------------------------------- the child process (python3-gi)

def _dump(name):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib

    states = {name: getattr(Atspi.StateType, name.upper()) for name in _STATES}

    def node(accessible, depth):
        # A window may go while it is read: what is gone is left out, and so is what is hidden
        # (a node that is not showing, unless something below it is).
        try:
            state_set = accessible.get_state_set() if accessible is not None else None
            if state_set is None:
                return None
            role = accessible.get_role_name()
            data = {"role": role, "name": accessible.get_name() or "",
                    "states": [n for n, s in states.items() if state_set.contains(s)]}
            if role in _TEXT_ROLES:
                data["text"] = Atspi.Text.get_text(accessible, 0, -1)
            children = []
            if depth < _MAX_DEPTH:
                for i in range(accessible.get_child_count()):
                    if (found := node(accessible.get_child_at_index(i), depth + 1)) is not None:
                        children.append(found)
            if depth and not state_set.contains(states["showing"]) and not children:
                return None
            data["children"] = children
            return data
        except GLib.Error:
            return None

    pattern = re.compile(name, re.I)
    found = []
    desktop = Atspi.get_desktop(0)
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        try:
            count = app.get_child_count() if app is not None else 0
        except GLib.Error:
            continue
        for w in range(count):
            try:
                window = app.get_child_at_index(w)
                title = (window.get_name() or "") if window is not None else None
            except GLib.Error:
                continue
            if title is not None and pattern.search(title) and (data := node(window, 0)):
                found.append(data)
    json.dump(found, sys.stdout)


if __name__ == "__main__":
    _dump(sys.argv[1])
