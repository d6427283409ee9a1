#!/usr/bin/env python3
"""An assistive technology in miniature, reading an application as a screen reader does:
over AT-SPI, from outside its process.

Usage: atspi_client.py PID

Finds the application of process PID on the accessibility bus, then its push button named
"连接", reports what a screen reader would say of it, presses it through its AT-SPI action and
listens, as a screen reader does, for the button's name and description to change until it
says "已连接". Prints one JSON object per line: what it found, each change it heard, and
"done" at the end. Waits as long as it takes; the test's time-out is the only limit.
"""
import json
import sys
import time

import pyatspi
from gi.repository import GLib

POWER_NAME = "连接"
CONNECTED = "已连接"


def say(**record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def find_application(pid):
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except GLib.GError:
                continue
        time.sleep(0.1)


def is_power_button(accessible):
    return (accessible is not None and accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON
            and accessible.name == POWER_NAME)


def find_power_button(app):
    # The main pages are built once the window has been painted: look until they are there.
    while True:
        button = pyatspi.findDescendant(app, is_power_button, breadth_first=True)
        if button is not None:
            return button
        time.sleep(0.1)


def press(accessible):
    action = accessible.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    say(step="actions", names=names)
    action.doAction(names.index("Press"))
    say(step="pressed")
    return False  # a GLib idle callback that runs once


def main():
    pid = int(sys.argv[1])
    app = find_application(pid)
    say(step="application", name=app.name)
    button = find_power_button(app)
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

    pyatspi.Registry.registerEventListener(
        on_change, "object:property-change:accessible-name",
        "object:property-change:accessible-description")
    GLib.idle_add(press, button)
    pyatspi.Registry.start()
    say(step="done", name=button.name, description=button.description)


if __name__ == "__main__":
    main()
