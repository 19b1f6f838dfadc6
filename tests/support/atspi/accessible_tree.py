#!/usr/bin/python3
"""Prints what a screen reader finds in one application through AT-SPI: one
line per object, "role<TAB>name", for every object of the application whose
process id is given, as the accessibility bus reports them.

    accessible_tree.py PID
"""
import sys
import time

import pyatspi


def walk(node, depth, out):
    if node is None or depth > 60:
        return
    try:
        role = node.getRoleName()
        name = node.name or ""
        states = node.getState()
        showing = states.contains(pyatspi.STATE_SHOWING)
    except Exception as error:  # an object that went away meanwhile
        print(f"# skipped: {error}", file=sys.stderr)
        return
    out.append(f"{role}\t{name}\t{'showing' if showing else 'hidden'}")
    for index in range(node.childCount):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        walk(child, depth + 1, out)


def find(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is None:
            continue
        try:
            if application.get_process_id() != pid:
                continue
        except Exception:
            continue
        return application
    return None


def main():
    pid = int(sys.argv[1])
    # The application registers itself on the bus shortly after its start.
    deadline = time.monotonic() + 20
    application = find(pid)
    while application is None and time.monotonic() < deadline:
        time.sleep(0.2)
        application = find(pid)
    if application is None:
        print(f"no application with process id {pid} on the accessibility bus", file=sys.stderr)
        return 1
    lines = []
    walk(application, 0, lines)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
