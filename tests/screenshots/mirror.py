#!/usr/bin/env python3
"""Pictures of the mirror view, for a look by eye: mirror-portrait.png (a phone held upright, the
window fitted to it, a toast showing) and mirror-landscape.png (after the stream turns to landscape,
Keep on top toggled on).

Starts the build's test host on a private Xvfb display and D-Bus session like take.py, with the fake adb
offering one ready phone whose fake server streams the portrait fixture and then turns to landscape,
and presses Mirror on its card.

    tests/screenshots/mirror.py [--build BUILD_DIR] [--out OUT_DIR]

Needs Xvfb, dbus-daemon, xdotool and ImageMagick's `import`. Python 3 standard library only.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import take  # noqa: E402  (the desktop and the page driver are shared with the home view's pictures)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("VELACAST_BINARY_DIR", os.path.join(take.REPO, "build")))
    parser.add_argument("--out", default=os.path.join(take.REPO, "build", "screenshots"))
    options = parser.parse_args()
    host_path = os.path.join(options.build, "tests", "e2e", "velacast_test_host")
    if not os.access(host_path, os.X_OK):
        sys.exit("no test host at %s; build the target velacast_test_host first" % host_path)
    os.makedirs(options.out, exist_ok=True)

    work = tempfile.mkdtemp(prefix="velacast-shots-")
    children = []
    try:
        xvfb, display = take.start_xvfb()
        children.append(xvfb)
        home = os.path.join(work, "home")
        os.makedirs(home)
        scenario = os.path.join(work, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as out:
            json.dump({"rules": [
                {"match": ["start-server"]},
                {"match": ["devices", "-l"], "stdout": "List of devices attached\n"
                 "SHOT0001 device usb:1-1 product:fake model:Pixel_8 device:fake transport_id:1\n\n"},
                {"match": ["-s", "*", "push", "..."], "stdout": "1 file pushed\n"},
            ]}, out)
        env = dict(os.environ)
        env.update({
            "DISPLAY": display, "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": home, "WEBKIT_DISABLE_COMPOSITING_MODE": "1", "LIBGL_ALWAYS_SOFTWARE": "1",
            "NO_AT_BRIDGE": "1", "GTK_USE_PORTAL": "0", "WAYLAND_DISPLAY": "",
            "PATH": "/usr/bin:/bin:" + os.environ.get("PATH", ""),
            "ADB": os.path.join(take.FAKE_PHONE, "adb"), "FAKE_ADB_SCENARIO": scenario,
            "FAKE_PHONE_STATE": os.path.join(work, "phone-state"), "FAKE_ADB_LOG": os.path.join(work, "adb.log"),
            "FAKE_SERVER_SCENARIO": json.dumps({"fixture": "video_360x800.h264", "fps": 30, "loop": True,
                                                "config_change_after": 450,
                                                "config_change_fixture": "video_640x360.h264"}),
        })
        bus, env["DBUS_SESSION_BUS_ADDRESS"] = take.start_bus(env)
        children.append(bus)
        host = subprocess.Popen([host_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=open(os.path.join(work, "host.log"), "wb"), env=env)
        children.append(host)
        page = take.Page(host)
        page.wait_for("typeof window.__VELACAST_INTERNALS__ === 'object' && document.readyState === 'complete'", 30)
        page.wait_for("document.querySelector('#devices [data-act=mirror]') !== null", 20)
        page.eval("document.querySelector('#devices [data-act=mirror]').click();")
        page.wait_for("document.getElementById('loading').hidden"
                      " && /^[0-9]+ fps$/.test(document.getElementById('status-fps').textContent)", 30)

        def picture(name):
            time.sleep(1.0)  # the window's resize and the paint after it
            window = subprocess.run(["xdotool", "search", "--name", "^Fake Phone$"], env=env, capture_output=True,
                                    text=True, check=True).stdout.split()[0]
            path = os.path.join(options.out, name + ".png")
            subprocess.run(["import", "-window", window, path], env=env, check=True)
            print(path)

        page.eval("document.querySelector('#toolbar [data-act=screenshot]').click();")
        page.wait_for("!document.getElementById('toast').hidden")
        picture("mirror-portrait")
        page.wait_for("document.getElementById('status-res').textContent === '640×360'", 20)
        page.eval("document.querySelector('#toolbar [data-act=ontop]').click();")
        picture("mirror-landscape")
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
