#!/usr/bin/env python3
"""Pictures of the home view's four pages, for a look by eye.

Starts the program (the build's test host: the real program plus a driver that runs scripts in its
page) on a private Xvfb display with its own D-Bus session and HOME, with the fake adb offering one
ready phone; shows the Devices, Settings, Shortcuts and About pages in turn and saves a PNG of the
window for each: devices.png, settings.png, shortcuts.png, about.png. Two more show what those miss:
settings-end.png (the Settings page scrolled to its end) and devices-no-phone.png (the help card,
after the phone is gone). Then the window goes to its minimum size, 820 x 560, and the same pages are
taken again as *-min.png, with devices-min-end.png (the Devices page scrolled to the quality cards and
the Wi-Fi form, with two phones listed) and focus-min.png (the keyboard focus ring on the selected
quality card and, in a second picture focus-primary-min.png, on the Connect button).

    tests/screenshots/take.py [--build BUILD_DIR] [--out OUT_DIR]

BUILD_DIR defaults to $VELACAST_BINARY_DIR, else <repo>/build; OUT_DIR to <repo>/build/screenshots.
Needs Xvfb, dbus-daemon, xdotool and ImageMagick's `import`. Python 3 standard library only.
"""

import argparse
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FAKE_PHONE = os.path.join(REPO, "tests", "fake_phone")
PAGES = ["devices", "settings", "shortcuts", "about"]

# What each page loads when shown; the picture waits for it so it shows the filled-in page.
LOADED = {
    "devices": "document.querySelector('#devices > li.device') !== null",
    "settings": "document.getElementById('rec-dir').textContent !== '…'"
                " && document.getElementById('update-version').textContent !== 'Velacast'",
    "shortcuts": "true",
    "about": "document.getElementById('about-version').textContent !== 'Version …'",
}


def start_xvfb():
    """Xvfb takes the first free display itself (its lock file is what makes a display taken, so two
    desktops starting together never share one) and writes the number to -displayfd once it accepts
    connections."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        if not select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))[0]:
            break
        chunk = os.read(read_end, 64)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        xvfb.kill()
        xvfb.wait()
        sys.exit("could not start Xvfb")
    return xvfb, ":%d" % int(number)


def start_bus(env):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        sys.exit("could not start dbus-daemon")
    return bus, address


class Page:
    """The test host's driver: one JSON line per script on stdin, "@@{...}" lines back on stdout."""

    def __init__(self, host):
        self.host = host
        self.next_id = 1
        self.buffer = b""

    def eval(self, body, timeout=20):
        script_id = self.next_id
        self.next_id += 1
        self.host.stdin.write((json.dumps({"id": script_id, "js": body}) + "\n").encode())
        self.host.stdin.flush()
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                if line.startswith(b"@@"):
                    reply = json.loads(line[2:])
                    if reply["id"] == script_id:
                        if not reply["ok"]:
                            raise RuntimeError("script failed: %s" % reply["error"])
                        return reply["value"]
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.host.stdout], [], [], left)[0]:
                raise RuntimeError("no answer from the page in time")
            chunk = os.read(self.host.stdout.fileno(), 65536)
            if not chunk:
                raise RuntimeError("the program ended")
            self.buffer += chunk

    def wait_for(self, condition, timeout=10):
        deadline = time.monotonic() + timeout
        while not self.eval("return %s;" % condition):
            if time.monotonic() > deadline:
                raise RuntimeError("timed out waiting for " + condition)
            time.sleep(0.1)


MIN_WIDTH, MIN_HEIGHT = 820, 560

TWO_PHONES = {"rules": [
    {"match": ["start-server"]},
    {"match": ["devices", "-l"], "stdout": "List of devices attached\n"
     "R5CT1 device usb:1-4 product:p model:Pixel_7 device:d transport_id:7\n"
     "192.168.1.50:5555 device product:p model:Galaxy_S23 device:d transport_id:3\n\n"},
]}


def parse_options(description):
    """The test host to run and the folder for the pictures, from the command line."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", default=os.environ.get("VELACAST_BINARY_DIR", os.path.join(REPO, "build")))
    parser.add_argument("--out", default=os.path.join(REPO, "build", "screenshots"))
    options = parser.parse_args()
    host_path = os.path.join(options.build, "tests", "e2e", "velacast_test_host")
    if not os.access(host_path, os.X_OK):
        sys.exit("no test host at %s; build the target velacast_test_host first" % host_path)
    os.makedirs(options.out, exist_ok=True)
    return host_path, options.out


def start_program(host_path, work, scenario, children, extra_env=None):
    """Starts Xvfb, a session bus and the test host with the fake adb answering from `scenario`; every
    process started goes into `children`. Returns the environment and the page's driver, once the page
    is up."""
    xvfb, display = start_xvfb()
    children.append(xvfb)
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ)
    env.update({
        "DISPLAY": display,
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": home,
        "NO_AT_BRIDGE": "1",
        "GTK_USE_PORTAL": "0",
        "WAYLAND_DISPLAY": "",
        # The fake adb runs on the system's Python; version-manager shims slow every run down.
        "PATH": "/usr/bin:/bin:" + os.environ.get("PATH", ""),
        "ADB": os.path.join(FAKE_PHONE, "adb"),
        "FAKE_ADB_SCENARIO": scenario,
        "FAKE_PHONE_STATE": os.path.join(work, "phone-state"),
        "FAKE_ADB_LOG": os.path.join(work, "adb.log"),
    })
    env.update(extra_env or {})
    bus, env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(env)
    children.append(bus)
    host = subprocess.Popen([host_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=open(os.path.join(work, "host.log"), "wb"), env=env)
    children.append(host)
    page = Page(host)
    page.wait_for("typeof window.__VELACAST_INTERNALS__ === 'object' && document.readyState === 'complete'", 30)
    return env, page


def stop_all(children):
    """Ends the processes, the last started first."""
    for child in reversed(children):
        if child.poll() is None:
            child.terminate()
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


def main():
    host_path, out_dir = parse_options(__doc__.splitlines()[0])
    work = tempfile.mkdtemp(prefix="velacast-shots-")
    children = []
    try:
        # A copy, since the phone is taken away for the last picture.
        scenario = os.path.join(work, "scenario.json")
        shutil.copyfile(os.path.join(FAKE_PHONE, "scenarios", "one_phone.json"), scenario)
        env, page = start_program(host_path, work, scenario, children)
        window = subprocess.run(["xdotool", "search", "--name", "^Velacast$"], env=env, capture_output=True,
                                text=True, check=True).stdout.split()[0]

        def picture(name):
            time.sleep(0.7)  # the paint after the last change
            path = os.path.join(out_dir, name + ".png")
            subprocess.run(["import", "-window", window, path], env=env, check=True)
            print(path)

        for name in PAGES:
            page.eval("document.querySelector('#nav [data-page=%s]').click();" % name)
            page.wait_for(LOADED[name])
            picture(name)
            if name == "settings":
                page.eval("const content = document.getElementById('content'); content.scrollTop = content.scrollHeight;")
                picture("settings-end")

        with open(scenario, "w", encoding="utf-8") as out:
            json.dump({"rules": [{"match": ["start-server"]},
                                 {"match": ["devices", "-l"], "stdout": "List of devices attached\n\n"}]}, out)
        page.eval("document.querySelector('#nav [data-page=devices]').click();")
        page.wait_for("!document.getElementById('doctor').hidden")
        picture("devices-no-phone")

        subprocess.run(["xdotool", "windowsize", window, str(MIN_WIDTH), str(MIN_HEIGHT)], env=env, check=True)
        page.wait_for("window.innerWidth === %d && window.innerHeight === %d" % (MIN_WIDTH, MIN_HEIGHT))
        picture("devices-no-phone-min")
        with open(scenario, "w", encoding="utf-8") as out:
            json.dump(TWO_PHONES, out)
        for name in PAGES:
            page.eval("document.querySelector('#nav [data-page=%s]').click();" % name)
            page.wait_for(LOADED[name])
            picture(name + "-min")
        page.eval("document.querySelector('#nav [data-page=devices]').click();")
        page.wait_for("document.querySelectorAll('#devices > li.device').length === 2")
        page.eval("const content = document.getElementById('content'); content.scrollTop = content.scrollHeight;")
        picture("devices-min-end")
        page.eval("document.querySelector('#presets .choice.on').focus();")
        picture("focus-min")
        page.eval("document.querySelector('#wifi-form button[type=submit]').focus();")
        picture("focus-primary-min")
    finally:
        stop_all(children)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
