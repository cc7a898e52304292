#!/usr/bin/env python3
"""Checks the include graph of src/: dependencies point down, and the toolkit stays in the shell.

Levels, lowest first: base < shell, session, audio, recorder < update < lib < main. A file may include
its own module and lower levels. Among session, audio and recorder, includes are allowed as long as they
make no cycle, and recorder never includes session; the shell has no such edges. Outside src/shell only
the shell's public headers (src/shell/public_headers.txt) may be included, and no file outside src/shell
includes a GTK, GDK, WebKit, JavaScriptCore, GLib, GIO, GObject, libsoup, cairo or pango header, except
that the updater (src/update) may include libsoup, GIO, GLib and GObject for its HTTPS requests and its
unpacking.

Usage: module_boundaries.py SRC_DIR       checks the tree and prints every fault
       module_boundaries.py --self-test   checks that the checker finds planted faults
"""

import re
import sys
import tempfile
from pathlib import Path

LEVELS = {"base": 0, "shell": 1, "session": 1, "audio": 1, "recorder": 1, "update": 2, "lib": 3, "main": 4}
SIBLINGS = {"session", "audio", "recorder"}
FORBIDDEN_EDGES = {("recorder", "session")}
TOOLKIT = re.compile(r"^(gtk|gdk|gdk-pixbuf|webkit2?|webkit2gtk-web-extension|jsc|JavaScriptCore|glib|gio|gobject|"
                     r"gmodule|libsoup|cairo|pango|atk)([/.-]|$)")
NETWORK = re.compile(r"^(libsoup|gio|glib|glib-object\.h|gobject)([/.-]|$)")
TOOLKIT_ALLOWED = {"shell": None, "update": NETWORK}  # module -> the toolkit headers it may include (None: all)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def module_of(path: Path, src: Path) -> str:
    parts = path.relative_to(src).parts
    return parts[0] if len(parts) > 1 else "main"


def public_shell_headers(src: Path) -> set[str]:
    listing = src / "shell" / "public_headers.txt"
    lines = listing.read_text().splitlines() if listing.exists() else []
    return {line.strip() for line in lines if line.strip() and not line.startswith("#")}


def find_cycle(edges: set[tuple[str, str]]) -> list[str] | None:
    graph: dict[str, set[str]] = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
    state: dict[str, int] = {}  # 1 on the stack, 2 done

    def visit(node: str, stack: list[str]) -> list[str] | None:
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [node, nxt] if nxt in stack else [node, nxt]
            if nxt not in state and (cycle := visit(nxt, stack + [node])):
                return cycle
        state[node] = 2
        return None

    for start in sorted(graph):
        if start not in state and (cycle := visit(start, [])):
            return cycle
    return None


def check(src: Path) -> list[str]:
    faults = []
    public = public_shell_headers(src)
    sibling_edges: set[tuple[str, str]] = set()
    files = sorted(p for p in src.rglob("*") if p.suffix in {".hpp", ".cpp", ".h", ".inc"} and p.is_file())
    for path in files:
        here = module_of(path, src)
        where = path.relative_to(src)
        if here not in LEVELS:
            faults.append(f"{where}: module '{here}' has no level")
            continue
        for kind, name in INCLUDE.findall(path.read_text(errors="replace")):
            if kind == "<":
                allowed = TOOLKIT_ALLOWED.get(here, re.compile(r"$^"))
                if TOOLKIT.match(name) and allowed is not None and not allowed.match(name):
                    faults.append(f"{where}: toolkit header <{name}> outside src/shell")
                continue
            if "/" not in name:
                continue  # a generated file beside the module's own sources
            there = name.split("/", 1)[0]
            if there not in LEVELS or there == here:
                continue
            if there == "shell" and name.split("/", 1)[1] not in public:
                faults.append(f'{where}: "{name}" is internal to the shell')
            if LEVELS[there] < LEVELS[here]:
                continue
            if here in SIBLINGS and there in SIBLINGS and (here, there) not in FORBIDDEN_EDGES:
                sibling_edges.add((here, there))
                continue
            faults.append(f'{where}: {here} includes "{name}" of {there}, which is not below it')
    if cycle := find_cycle(sibling_edges):
        faults.append("include cycle between modules: " + " -> ".join(cycle))
    return faults


def self_test() -> int:
    planted = {
        "base/a.hpp": '#include "session/s.hpp"\n',                    # upward
        "session/s.hpp": '#include "recorder/r.hpp"\n#include <glib.h>\n',  # toolkit outside the shell
        "recorder/r.hpp": '#include "session/s.hpp"\n',               # forbidden sibling edge
        "audio/x.cpp": '#include "recorder/r.hpp"\n#include <gio/gio.h>\n',
        "recorder/y.cpp": '#include "audio/x.hpp"\n',
        "audio/x.hpp": '#include "recorder/r.hpp"\n',                   # audio <-> recorder cycle
        "lib/l.cpp": '#include "shell/core.hpp"\n#include "shell/app_handle.hpp"\n',
        "shell/core.hpp": "#include <gtk/gtk.h>\n",                     # allowed: inside the shell
        "shell/public_headers.txt": "# public\napp_handle.hpp\n",
        "main.cpp": '#include "lib/run.hpp"\n#include "shell/app_handle.hpp"\n',  # allowed
        "update/u.cpp": '#include <libsoup/soup.h>\n#include <gtk/gtk.h>\n#include "shell/window.hpp"\n',
        "update/v.hpp": '#include "lib/l.hpp"\n',                      # upward
        "lib/m.cpp": '#include "update/u.hpp"\n',                      # allowed: lib is above update
    }
    expected = [
        'base/a.hpp: base includes "session/s.hpp" of session',
        "session/s.hpp: toolkit header <glib.h>",
        'recorder/r.hpp: recorder includes "session/s.hpp" of session',
        "audio/x.cpp: toolkit header <gio/gio.h>",
        'lib/l.cpp: "shell/core.hpp" is internal to the shell',
        "include cycle between modules:",
        "update/u.cpp: toolkit header <gtk/gtk.h>",
        'update/u.cpp: "shell/window.hpp" is internal to the shell',
        'update/v.hpp: update includes "lib/l.hpp" of lib',
    ]
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp)
        for name, text in planted.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text)
        faults = check(src)
    missing = [e for e in expected if not any(f.startswith(e) for f in faults)]
    for e in missing:
        print(f"not found: {e}", file=sys.stderr)
    if len(faults) != len(expected):
        print("faults reported:\n  " + "\n  ".join(faults), file=sys.stderr)
        return 1
    return 1 if missing else 0


def main() -> int:
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = check(Path(sys.argv[1]))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
