#!/usr/bin/python3
"""Prints what assistive technology reads of one running program, as a flat JSON list.

    mirror_a11y.py PID WAIT_SECONDS

Finds the application with process id PID on the accessibility bus of the current session (the AT-SPI
bus launcher must run there) and prints every node under it, depth first, as
{"role": ..., "name": ..., "states": [...], "text": ..., "depth": n}; "text" is the node's own text
(without its children's placeholders). Waits up to WAIT_SECONDS for the web page to be on the bus.
Exit status 1 when it is not. Python 3 with python3-pyatspi only.
"""

import json
import sys
import time

import pyatspi


def node_text(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return ""
    return (text.getText(0, -1) or "").replace("\ufffc", "").strip()


def walk(node, depth, out):
    out.append({
        "role": node.getRoleName(),
        "name": node.name or "",
        "states": sorted(pyatspi.stateToString(s) for s in node.getState().getStates()),
        "text": node_text(node),
        "depth": depth,
    })
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            try:
                walk(child, depth + 1, out)
            except Exception:  # a node that went away while it was read
                pass


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def main():
    pid, wait = int(sys.argv[1]), float(sys.argv[2])
    deadline = time.monotonic() + wait
    while True:
        app = application(pid)
        nodes = []
        if app is not None:
            try:
                walk(app, 0, nodes)
            except Exception:
                nodes = []
        if any(node["role"] == "document web" for node in nodes):
            json.dump(nodes, sys.stdout, ensure_ascii=False)
            return 0
        if time.monotonic() > deadline:
            print("no page of process %d on the accessibility bus" % pid, file=sys.stderr)
            return 1
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
