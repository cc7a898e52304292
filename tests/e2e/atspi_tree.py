#!/usr/bin/env python3
"""Prints what assistive technology reads of one running program: its AT-SPI tree as JSON.

    atspi_tree.py PID [--wait SECONDS] [--without-page] [--extents]

Reads the accessibility bus of the current session (DBUS_SESSION_BUS_ADDRESS; the bus launcher must be
running there), finds the application whose process id is PID and prints one JSON object per node:
  {"role": "push button", "name": "Mirror", "description": "", "states": ["enabled", "focusable", ...],
   "attributes": {"id": "refresh", "live": "polite", ...}, "text": "...", "children": [...]}
"text" is present only for a node that offers the text interface and holds text of its own beyond
its children's (embedded children show as U+FFFC in it and are dropped). "states" are sorted names.
Hidden elements (other pages, a closed banner) are not in the tree at all; parts scrolled out of view
are, with their "showing" state unset.

--wait retries until the application is on the bus (the web process joins it a little after start).
--extents adds to every node that has a place on the screen its "extents": [x, y, width, height] in
screen pixels, where a pointer moved to (x + width / 2, y + height / 2) lands on its middle.
--without-page takes the application as soon as it is on the bus, also when no page is in its window
(the window shows a message of the toolkit's own instead).
Exit status: 0 with the tree printed, 1 when the application is not found in time.
Python 3 with python3-pyatspi only.
"""

import argparse
import json
import sys
import time

import pyatspi

OBJECT_REPLACEMENT = "\ufffc"
MAX_DEPTH = 80


def state_names(node):
    states = node.getState().getStates()
    return sorted(pyatspi.stateToString(state) for state in states)


def own_text(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    content = text.getText(0, -1) or ""
    content = content.replace(OBJECT_REPLACEMENT, "").strip()
    return content or None


def attributes(node):
    try:
        return dict(item.split(":", 1) for item in node.getAttributes() if ":" in item)
    except Exception:
        return {}


def extents(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return None
    return [box.x, box.y, box.width, box.height]


def describe(node, depth=0, with_extents=False):
    states = state_names(node)
    entry = {
        "role": node.getRoleName(),
        "name": node.name or "",
        "description": node.description or "",
        "states": states,
        "attributes": attributes(node),
    }
    text = own_text(node)
    if text is not None:
        entry["text"] = text
    if with_extents:
        box = extents(node)
        if box is not None:
            entry["extents"] = box
    children = []
    if depth < MAX_DEPTH:
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is None:
                continue
            try:
                children.append(describe(child, depth + 1, with_extents))
            except Exception:  # a node that went away while it was read
                continue
    entry["children"] = children
    return entry


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is None:
            continue
        try:
            if application.get_process_id() == pid:
                return application
        except Exception:
            continue
    return None


def has_document(node, depth=0):
    """Whether the page has joined the tree: the web process's document is reachable."""
    if node.getRoleName() == "document web":
        return True
    if depth > 30:
        return False
    return any(has_document(node.getChildAtIndex(i), depth + 1) for i in range(node.childCount)
               if node.getChildAtIndex(i) is not None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pid", type=int)
    parser.add_argument("--wait", type=float, default=0)
    parser.add_argument("--without-page", action="store_true")
    parser.add_argument("--extents", action="store_true")
    options = parser.parse_args()
    deadline = time.monotonic() + options.wait
    while True:
        application = find_application(options.pid)
        try:
            if application is not None and (options.without_page or has_document(application)):
                break
        except Exception:
            pass
        if time.monotonic() >= deadline:
            print("no application with process id %d and a page on the accessibility bus" % options.pid,
                  file=sys.stderr)
            return 1
        time.sleep(0.2)
    json.dump(describe(application, with_extents=options.extents), sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
