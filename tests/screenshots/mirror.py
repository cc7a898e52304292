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
    host_path, out_dir = take.parse_options(__doc__.splitlines()[0])
    work = tempfile.mkdtemp(prefix="velacast-shots-")
    children = []
    try:
        scenario = os.path.join(work, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as out:
            json.dump({"rules": [
                {"match": ["start-server"]},
                {"match": ["devices", "-l"], "stdout": "List of devices attached\n"
                 "SHOT0001 device usb:1-1 product:fake model:Pixel_8 device:fake transport_id:1\n\n"},
                {"match": ["-s", "*", "push", "..."], "stdout": "1 file pushed\n"},
            ]}, out)
        server = {"fixture": "video_360x800.h264", "fps": 30, "loop": True, "config_change_after": 450,
                  "config_change_fixture": "video_640x360.h264"}
        env, page = take.start_program(host_path, work, scenario, children,
                                       {"FAKE_SERVER_SCENARIO": json.dumps(server)})
        page.wait_for("document.querySelector('#devices [data-act=mirror]') !== null", 20)
        page.eval("document.querySelector('#devices [data-act=mirror]').click();")
        page.wait_for("document.getElementById('loading').hidden"
                      " && /^[0-9]+ fps$/.test(document.getElementById('status-fps').textContent)", 30)

        def picture(name):
            time.sleep(1.0)  # the window's resize and the paint after it
            window = subprocess.run(["xdotool", "search", "--name", "^Fake Phone$"], env=env, capture_output=True,
                                    text=True, check=True).stdout.split()[0]
            path = os.path.join(out_dir, name + ".png")
            subprocess.run(["import", "-window", window, path], env=env, check=True)
            print(path)

        page.eval("document.querySelector('#toolbar [data-act=screenshot]').click();")
        page.wait_for("!document.getElementById('toast').hidden")
        picture("mirror-portrait")
        page.wait_for("document.getElementById('status-res').textContent === '640×360'", 20)
        page.eval("document.querySelector('#toolbar [data-act=ontop]').click();")
        picture("mirror-landscape")
    finally:
        take.stop_all(children)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
