#!/usr/bin/python3
"""A stand-in for the mirroring server that runs on the phone, for tests.

The fake adb calls serve() in its own process when it is asked to start the server, with the serial,
the port that its `forward` recorded for the session id, and the server's arguments after the version. So the adb process that the program starts *is* this server: killing it, reading its stdout and stderr, and its exit status all
behave as they do with a real phone.

It listens on the local port that the fake adb forwarded for this session id, then speaks the server's
protocol: the dummy byte on the first connection, then (after the audio and control connections, when
the command line asks for them) the 64-byte device name and the 4-byte codec id on the video connection,
and framed packets: a session packet, the configuration packet (SPS and PPS) and one media packet per
access unit of an H.264 fixture, at a set frame rate. The audio connection carries the raw codec id and
48 kHz stereo s16le sine packets. Bytes received on the control connection are recorded; messages for
the program are sent on it on demand: whenever the file device-<serial>.bin appears in the state folder,
its bytes are sent and the file is removed (its removal tells the test that they went out).

What it records, in the fake phone's state folder (FAKE_PHONE_STATE): server_commands.jsonl, one line
per start ({"serial", "argv", "pid"}), and control-<serial>.bin, the bytes of the control connection.

Faults come from a scenario: the JSON file <state>/scenario-<serial>.json when present, else the JSON
text in FAKE_SERVER_SCENARIO, else none. Keys (all optional):
  stdout_hex           bytes written on stdout at start, in hex, before stdout_lines (output that is
                       not UTF-8)
  stdout_lines, stderr_lines   lines printed at start on that stream (stdout's first)
  exit_after, exit_status   exit after that many seconds with that status, before listening
  listen_delay         seconds to wait before listening
  close_connections    accept and close this many connections first
  no_dummy_byte        accept video connections but never send anything on them
  silent_after_dummy   send the dummy byte, then nothing at all
  device_name_hex      the 64 device-name bytes' prefix, in hex (default: "Fake Phone")
  video_codec          codec id (default 0x68323634, "h264")
  close_in_header      send only this many bytes of the 68-byte header, then close (68: the whole
                       header and nothing more); with end "exit" the whole server exits then
  fixture, fps         the stream (default video_320x240.h264 at 30 frames per second), paced on a
                       deadline so the rate holds over time
  frame_size           media packets of this many filler bytes instead of the fixture's access units,
                       a key frame every second (the session and configuration packets stay the fixture's)
  wall_clock_pts       the presentation time of each media packet is the wall clock at its write, in
                       microseconds since the epoch, so a reader can measure the delay from the write
  monotonic_pts        the same with CLOCK_MONOTONIC (the test hosts' pages read it exactly)
  write_log            append "<fixture frame number> <CLOCK_MONOTONIC microseconds>" to
                       writes-<serial>.txt as each media packet is written (readers of the screen
                       match the frame they see to its write)
  frames               media packets to send (default: the whole fixture once, or for ever with loop)
  loop                 start the fixture again when it ends
  end                  after the last packet: "hold" (default, keep the connection), "close", or
                       "exit" (the whole server exits with status 0)
  end_lines            lines printed on stderr just before the video connection closes (with
                       close_in_header, or end "close" or "exit"), as a server that fails says why
  output_ends_first    with close_in_header: print end_lines and close stdout and stderr before the
                       header is sent, so the server's output has ended before its stream does
  close_mid_payload    after this many media packets send a header and half a payload, then close
  huge_payload_after   after this many media packets send a header that declares 0xFFFFFFF0 bytes
  parameter_sets       "in_band": no configuration packet, the SPS and PPS go in front of every key
                       frame instead; "none": no configuration packet and no SPS or PPS anywhere
  video_pts_step       microseconds between the media packets' presentation times (default 1e6/fps)
  video_pts_constant   every media packet has this presentation time
  video_pts_jumps      [[packet, microseconds], ...]: from that media packet on, the presentation
                       times are moved by that many microseconds (negative: back)
  audio_pts_constant, audio_pts_jumps   the same for the audio packets
  config_change_after  after this many media packets switch to config_change_fixture (default
                       video_640x360.h264): a new session packet and configuration packet
  only_video           stop listening before the dummy byte, so the next connection is refused
  audio_codec          the audio connection's codec id (default 0x00726177, raw)
  audio_close          close the audio connection right after its codec id
  audio_codec_bytes    send only this many bytes of the audio codec id, then close the audio connection
  control_close_after_bytes  close the control connection once this many bytes have arrived on it
  key_frame_requests   answer key-frame requests as the phone's encoder does: every byte 17 (resetVideo)
                       received on the control connection makes the stream send its configuration
                       again and go on at the next key frame of the fixture; for streams whose control
                       connection carries nothing but those requests (benchmarks)
  video_delay          seconds by which every media packet of video reaches the program later than the
                       sound of the same phone time, as a phone's encoder and a large key frame make
                       it: both streams are paced from one start, the video that much behind
  beep_every           seconds: the sound is a 1 kHz beep, louder than the usual tone, for the first
                       100 ms of every multiple of that phone time (with the fixture flash_320x240.h264
                       at 30 frames per second and 2, the beep comes with the white flash)
  control_times        also append "<wall-clock microseconds> <byte count>" to control-<serial>.times
                       for every read of the control connection (latency measurements); with the
                       value "monotonic", CLOCK_MONOTONIC instead of the wall clock
"""

import json
import math
import os
import re
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(HERE), "fixtures")

CONFIG_FLAG = 1 << 62
KEY_FLAG = 1 << 61
PTS_MASK = KEY_FLAG - 1
RAW_AUDIO = 0x00726177


def log(stream, text):
    out = sys.stdout if stream == "stdout" else sys.stderr
    out.write(text + "\n")
    out.flush()


def parse_command_line(argv):
    """Reads the server's options (the key=value words after the version) with their defaults."""
    options = {"audio": "true", "control": "true"}
    for word in argv:
        if "=" in word and not word.startswith("CLASSPATH="):
            key, value = word.split("=", 1)
            options[key] = value
    return options


def load_scenario(state_dir, serial):
    if state_dir and serial:
        path = os.path.join(state_dir, "scenario-%s.json" % serial)
        if os.path.exists(path):
            with open(path) as f:
                return json.load(f)
    text = os.environ.get("FAKE_SERVER_SCENARIO")
    return json.loads(text) if text else {}


def split_access_units(data):
    """Splits an Annex-B stream into (parameter sets, [(is_key, access unit bytes)]).

    SPS and PPS go to the configuration only, as the phone's encoder sends them; every other NAL unit is
    kept with the access unit that its slice starts.
    """
    starts = [m.start() for m in re.finditer(b"\x00\x00\x01", data)]
    nals = []
    for i, start in enumerate(starts):
        begin = start - 1 if start > 0 and data[start - 1] == 0 else start
        end = starts[i + 1] if i + 1 < len(starts) else len(data)
        if i + 1 < len(starts) and data[end - 1] == 0:
            end -= 1
        nals.append((data[start + 3] & 0x1F, data[begin:end]))
    config = b""
    units = []
    pending = b""
    for kind, nal in nals:
        if kind in (7, 8):
            if not units:
                config += nal
            continue
        pending += nal
        if kind in (1, 5):
            units.append((kind == 5, pending))
            pending = b""
    return config, units


def fixture_size(name):
    width, height = re.search(r"(\d+)x(\d+)", name).groups()
    return int(width), int(height)


def frame_header(value, size):
    return struct.pack(">QI", value, size)


def odd_pts(scenario, prefix, index, pts):
    """The presentation time of packet `index` after the scenario's constant and jumps."""
    if prefix + "_pts_constant" in scenario:
        return scenario[prefix + "_pts_constant"] & PTS_MASK
    for packet, delta in scenario.get(prefix + "_pts_jumps", []):
        if index >= packet:
            pts += delta
    return max(0, pts) & PTS_MASK


class FakeServer:
    def __init__(self, argv, state_dir, serial, port):
        self.argv = argv
        self.listen_port = port
        self.state_dir = state_dir
        self.serial = serial
        self.options = parse_command_line(argv)
        self.scid = self.options.get("scid", "")
        self.scenario = load_scenario(state_dir, serial)
        self.key_frame_requested = threading.Event()
        self.origin = time.monotonic()

    def record(self, name, payload, mode="w"):
        if not self.state_dir:
            return
        with open(os.path.join(self.state_dir, name), mode) as f:
            f.write(payload)

    def run(self):
        entry = {"serial": self.serial, "argv": self.argv, "pid": os.getpid()}
        self.record("server_commands.jsonl", json.dumps(entry) + "\n", "a")
        log("stdout", "[fake-server] INFO: Device: fake (serial %s)" % self.serial)
        if "stdout_hex" in self.scenario:
            os.write(1, bytes.fromhex(self.scenario["stdout_hex"]))
        for text in self.scenario.get("stdout_lines", []):
            log("stdout", text)
        for text in self.scenario.get("stderr_lines", []):
            log("stderr", text)
        if "exit_after" in self.scenario:
            time.sleep(self.scenario["exit_after"])
            sys.exit(self.scenario.get("exit_status", 1))
        time.sleep(self.scenario.get("listen_delay", 0))
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.listen_port))
        listener.listen(8)
        for _ in range(self.scenario.get("close_connections", 0)):
            connection, _ = listener.accept()
            connection.close()
        video = self.accept_video(listener)
        if self.scenario.get("only_video"):
            return self.hold(video)
        audio = listener.accept()[0] if self.options["audio"] == "true" else None
        control = listener.accept()[0] if self.options["control"] == "true" else None
        listener.close()
        # Where both streams' phone times begin, when they are paced together.
        self.origin = time.monotonic()
        if control is not None:
            threading.Thread(target=self.record_control, args=(control,), daemon=True).start()
        if audio is not None:
            threading.Thread(target=self.stream_audio, args=(audio,), daemon=True).start()
        self.stream_video(video)
        while True:
            time.sleep(3600)

    def accept_video(self, listener):
        while True:
            connection, _ = listener.accept()
            if self.scenario.get("no_dummy_byte"):
                # Hold it open and silent; the program gives up on it and connects again.
                threading.Thread(target=self.hold, args=(connection,), daemon=True).start()
                continue
            if self.scenario.get("only_video"):
                listener.close()
            connection.sendall(b"\x00")
            return connection

    def hold(self, connection):
        try:
            while connection.recv(4096):
                pass
        except OSError:
            pass

    def record_control(self, connection):
        self.record("control-%s.bin" % self.serial, "", "w")
        threading.Thread(target=self.send_device_messages, args=(connection,), daemon=True).start()
        close_after = self.scenario.get("control_close_after_bytes")
        times = self.scenario.get("control_times")
        received = 0
        while True:
            try:
                data = connection.recv(65536)
            except OSError:
                return
            if not data:
                return
            if times == "monotonic":
                arrived_us = time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000
            else:
                arrived_us = time.time_ns() // 1000
            with open(os.path.join(self.state_dir, "control-%s.bin" % self.serial), "ab") as f:
                f.write(data)
            if times:
                self.record("control-%s.times" % self.serial, "%d %d\n" % (arrived_us, len(data)), "a")
            received += len(data)
            if self.scenario.get("key_frame_requests") and b"\x11" in data:
                self.key_frame_requested.set()
            if close_after is not None and received >= close_after:
                connection.shutdown(socket.SHUT_RDWR)
                connection.close()
                return

    def send_device_messages(self, connection):
        if not self.state_dir:
            return
        path = os.path.join(self.state_dir, "device-%s.bin" % self.serial)
        while True:
            if os.path.exists(path):
                with open(path, "rb") as f:
                    data = f.read()
                try:
                    connection.sendall(data)
                except OSError:
                    return
                os.remove(path)
            time.sleep(0.02)

    def video_header(self):
        name = bytes.fromhex(self.scenario.get("device_name_hex", b"Fake Phone".hex()))
        name = name[:64] + b"\x00" * (64 - min(len(name), 64))
        return name + struct.pack(">I", self.scenario.get("video_codec", 0x68323634))

    def stream_video(self, video):
        if self.scenario.get("silent_after_dummy"):
            return self.hold(video)
        header = self.video_header()
        if "close_in_header" in self.scenario:
            if self.scenario.get("output_ends_first"):
                self.say_end_lines()
                os.close(1)
                os.close(2)
                time.sleep(0.1)  # the program reads both streams to their end
            video.sendall(header[: self.scenario["close_in_header"]])
            if not self.scenario.get("output_ends_first"):
                self.say_end_lines()
            video.close()
            if self.scenario.get("end") == "exit":
                os._exit(0)
            return
        try:
            if self.scenario.get("video_codec", 0x68323634) in (0, 1):
                log("stderr", "[fake-server] ERROR: Could not open video encoder")
                time.sleep(0.2)  # the line reaches the program before the refusal does
                video.sendall(header)
                return self.hold(video)
            video.sendall(header)
            self.send_packets(video)
        except OSError:
            return
        if self.scenario.get("end", "hold") in ("close", "exit"):
            self.say_end_lines()
        if self.scenario.get("end", "hold") == "exit":
            os._exit(0)
        if self.scenario.get("end", "hold") == "close":
            video.close()
        else:
            self.hold(video)

    def say_end_lines(self):
        for text in self.scenario.get("end_lines", []):
            log("stderr", text)

    def send_stream_start(self, video, fixture):
        width, height = fixture_size(fixture)
        config, units = split_access_units(open(os.path.join(FIXTURES, fixture), "rb").read())
        # A session packet: bit 63 set, then the width and height in place of the low half and the size.
        video.sendall(struct.pack(">III", 0x80000000, width, height))
        parameter_sets = self.scenario.get("parameter_sets")
        if parameter_sets == "in_band":
            units = [(key, config + unit if key else unit) for key, unit in units]
        if parameter_sets is None:
            video.sendall(frame_header(CONFIG_FLAG, len(config)) + config)
        return config, units

    def send_packets(self, video):
        fixture = self.scenario.get("fixture", "video_320x240.h264")
        config, units = self.send_stream_start(video, fixture)
        fps = self.scenario.get("fps", 30)
        if "frame_size" in self.scenario:
            filler = b"\x5a" * self.scenario["frame_size"]
            units = [(i == 0, filler) for i in range(max(1, round(fps)))]
        total = self.scenario.get("frames", math.inf if self.scenario.get("loop") else len(units))
        sent = 0
        index = 0
        next_write = time.monotonic()
        if "video_delay" in self.scenario:
            next_write = self.origin + self.scenario["video_delay"]
            time.sleep(max(0.0, next_write - time.monotonic()))
        writes = None
        if self.scenario.get("write_log") and self.state_dir:
            writes = open(os.path.join(self.state_dir, "writes-%s.txt" % self.serial), "w", buffering=1)
        while sent < total:
            if sent == self.scenario.get("config_change_after"):
                fixture = self.scenario.get("config_change_fixture", "video_640x360.h264")
                config, units = self.send_stream_start(video, fixture)
                index = 0
            if sent == self.scenario.get("close_mid_payload"):
                key, unit = units[index]
                video.sendall(frame_header(0, len(unit)) + unit[: len(unit) // 2])
                video.close()
                raise OSError("closed inside a payload")
            if sent == self.scenario.get("huge_payload_after"):
                video.sendall(frame_header(0, 0xFFFFFFF0) + b"\x00" * 1024)
            if index == len(units):
                if not self.scenario.get("loop"):
                    break
                index = 0
            if self.key_frame_requested.is_set():
                self.key_frame_requested.clear()
                video.sendall(frame_header(CONFIG_FLAG, len(config)) + config)
                index = next((i for i in range(index, len(units)) if units[i][0]), 0)
            key, unit = units[index]
            if writes:
                writes.write("%d %d\n" % (index, time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000))
            if self.scenario.get("wall_clock_pts"):
                pts = time.time_ns() // 1000
            elif self.scenario.get("monotonic_pts"):
                pts = time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000
            else:
                pts = sent * self.scenario.get("video_pts_step", 0) or sent * 1000000 // fps
            pts = odd_pts(self.scenario, "video", sent, pts)
            video.sendall(frame_header((KEY_FLAG if key else 0) | pts, len(unit)) + unit)
            index += 1
            sent += 1
            next_write += 1.0 / fps
            time.sleep(max(0.0, next_write - time.monotonic()))

    def stream_audio(self, audio):
        try:
            codec = struct.pack(">I", self.scenario.get("audio_codec", RAW_AUDIO))
            audio.sendall(codec[:self.scenario.get("audio_codec_bytes", 4)])
            if (self.scenario.get("audio_close") or "audio_codec_bytes" in self.scenario
                    or self.scenario.get("audio_codec", RAW_AUDIO) != RAW_AUDIO):
                audio.close()
                return
            frames = 960  # 20 ms at 48 kHz
            phase = 0
            pts = 0
            sent = 0
            next_write = self.origin if "video_delay" in self.scenario else time.monotonic()
            beep_every = round(self.scenario.get("beep_every", 0) * 48000)
            while True:
                samples = bytearray()
                for _ in range(frames):
                    if beep_every and phase % beep_every < 4800:
                        value = int(24000 * math.sin(2 * math.pi * 1000 * phase / 48000))
                    else:
                        value = int(8000 * math.sin(2 * math.pi * 440 * phase / 48000))
                    samples += struct.pack("<hh", value, value)
                    phase += 1
                audio.sendall(frame_header(odd_pts(self.scenario, "audio", sent, pts), len(samples)) + bytes(samples))
                pts += frames * 1000000 // 48000
                sent += 1
                # Paced on a deadline, as the phone's capture is, so the rate holds over time.
                next_write += frames / 48000
                time.sleep(max(0.0, next_write - time.monotonic()))
        except OSError:
            return


def state_folder():
    """The fake phone's state folder, as the fake adb finds it."""
    folder = os.environ.get("FAKE_PHONE_STATE")
    if not folder and os.environ.get("FAKE_ADB_SCENARIO"):
        folder = os.environ["FAKE_ADB_SCENARIO"] + ".state"
    return folder


def serve(serial, port, server_args):
    """Runs the server until it is killed; the fake adb calls this in its own process."""
    FakeServer(server_args, state_folder(), serial, port).run()
    return 0


def main():
    # Run by hand as: fake_server.py --serial SERIAL --port PORT <server arguments after 5.0.1>
    args = sys.argv[1:]
    serial = port = None
    while args and args[0] in ("--serial", "--port"):
        if args[0] == "--serial":
            serial = args[1]
        else:
            port = int(args[1])
        args = args[2:]
    serve(serial, port, args)


if __name__ == "__main__":
    main()
