#!/usr/bin/python3
"""Writes an Annex-B H.264 stream to a file (a FIFO that a native player reads) paced as the fake
phone's server paces its stream: the parameter sets, then one access unit per 1/fps on a deadline. Each
access unit is followed by an access-unit delimiter, so a player's parser knows the frame is whole
without waiting for the next one. As each unit is written, "<frame number> <CLOCK_MONOTONIC
microseconds>" is appended to the log, the same record as the fake server's write_log.

Usage: paced_annexb.py STREAM.h264 FPS FRAMES OUT LOG
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fake_phone"))
from fake_server import split_access_units  # noqa: E402

DELIMITER = b"\x00\x00\x00\x01\x09\xf0"


def main():
    stream, fps, frames, out_path, log_path = sys.argv[1:6]
    fps, frames = float(fps), int(frames)
    config, units = split_access_units(open(stream, "rb").read())
    with open(out_path, "wb", buffering=0) as out, open(log_path, "w", buffering=1) as log:
        out.write(config)
        next_write = time.monotonic()
        for sent in range(min(frames, len(units))):
            log.write("%d %d\n" % (sent, time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000))
            out.write(units[sent][1] + DELIMITER)
            next_write += 1.0 / fps
            time.sleep(max(0.0, next_write - time.monotonic()))
        # Hold the stream open, as the phone does, until the reader goes.
        while True:
            time.sleep(3600)


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:
        pass
