#!/usr/bin/env python3
"""An assistive technology in miniature, reading an application as a screen reader does:
over AT-SPI, from outside its process.

Usage: atspi_client.py PID SECONDS

Finds the application of process PID on the accessibility bus, reports the first entries of its
node list "线路列表" (painted rows with no widget of their own), then finds its push button named
"连接", reports what a screen reader would say of it, presses it through its AT-SPI action and
listens, as a screen reader does, for the button's name and description to change until it
says "已连接". Prints one JSON object per line: what it found, each change it heard, and
"done" at the end. What has not come SECONDS after the start ends it with status 1 and a
"gave up" line that names what it was waiting for.
"""
import json
import sys
import time

import pyatspi
from gi.repository import GLib

POWER_NAME = "连接"
CONNECTED = "已连接"
NODE_LIST_NAME = "线路列表"


def say(**record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def seconds_left(self):
        return max(0.0, self.end - time.monotonic())

    def give_up(self, waiting_for):
        say(step="gave up", waiting_for=waiting_for)
        sys.exit(1)

    def wait_for(self, what, find):
        """Looks with `find` until it finds something, and returns that."""
        while True:
            found = find()
            if found is not None:
                return found
            if self.seconds_left() == 0:
                self.give_up(what)
            time.sleep(0.1)


def application_of(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.GError:
            continue
    return None


def is_power_button(accessible):
    return (accessible is not None and accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON
            and accessible.name == POWER_NAME)


def power_button_of(app):
    return pyatspi.findDescendant(app, is_power_button, breadth_first=True)


def is_node_list(accessible):
    return (accessible is not None and accessible.getRole() == pyatspi.ROLE_LIST
            and accessible.name == NODE_LIST_NAME)


def node_list_of(app):
    return pyatspi.findDescendant(app, is_node_list, breadth_first=True)


def describe_entry(entry):
    states = entry.getState()
    return {"role": entry.getRoleName(), "name": entry.name,
            "description": entry.description,
            "selectable": states.contains(pyatspi.STATE_SELECTABLE),
            "selected": states.contains(pyatspi.STATE_SELECTED),
            "focusable": states.contains(pyatspi.STATE_FOCUSABLE),
            "enabled": states.contains(pyatspi.STATE_ENABLED),
            "index": entry.getIndexInParent(),
            "parent": entry.parent.name if entry.parent is not None else None}


def press(accessible):
    action = accessible.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    say(step="actions", names=names)
    action.doAction(names.index("Press"))
    say(step="pressed")
    return False  # a GLib idle callback that runs once


def main():
    pid = int(sys.argv[1])
    deadline = Deadline(float(sys.argv[2]))
    app = deadline.wait_for("the application on the accessibility bus",
                            lambda: application_of(pid))
    say(step="application", name=app.name)
    # The main pages are built once the window has been painted: look until they are there.
    node_list = deadline.wait_for("a list named " + NODE_LIST_NAME, lambda: node_list_of(app))
    say(step="node list", role=node_list.getRoleName(), count=node_list.childCount,
        entries=[describe_entry(node_list.getChildAtIndex(i))
                 for i in range(min(3, node_list.childCount))])
    button = deadline.wait_for("a push button named " + POWER_NAME,
                               lambda: power_button_of(app))
    states = button.getState()
    say(step="found", role=button.getRoleName(), name=button.name,
        description=button.description,
        focusable=states.contains(pyatspi.STATE_FOCUSABLE),
        showing=states.contains(pyatspi.STATE_SHOWING))

    def on_change(event):
        if event.source != button:
            return
        say(step="heard", event=event.type,
            name=button.name, description=button.description)
        if button.description == CONNECTED:
            pyatspi.Registry.stop()

    timed_out = []

    def on_deadline():
        timed_out.append(True)
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(
        on_change, "object:property-change:accessible-name",
        "object:property-change:accessible-description")
    GLib.idle_add(press, button)
    GLib.timeout_add(int(deadline.seconds_left() * 1000), on_deadline)
    pyatspi.Registry.start()
    if timed_out:
        deadline.give_up("the button to say " + CONNECTED)
    say(step="done", name=button.name, description=button.description)


if __name__ == "__main__":
    main()
