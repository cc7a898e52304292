#!/bin/sh
# Writes a 1080p60 H.264 stream for the benchmarks of the video path: Annex-B, yuv420p, about
# 16 Mbit/s with a key frame every 60 frames (or every KEYINT), so its key frames are as large as a
# phone's. Too large to keep in the repository; the benchmarks make it on first use.
#
# Usage: make_1080p.sh OUT.h264 [SECONDS] [WIDTHxHEIGHT] [KEYINT]
set -eu
out=$1
seconds=${2:-10}
size=${3:-1920x1080}
keyint=${4:-60}
ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=${size}:rate=60:duration=${seconds}" \
    -f lavfi -i "nullsrc=size=${size}:rate=60,geq=random(1)*255:128:128" \
    -filter_complex "[0][1]blend=all_mode=addition:all_opacity=0.08,format=yuv420p" \
    -t "$seconds" \
    -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -bf 0 \
    -b:v 16M -maxrate 16M -bufsize 8M -x264-params "keyint=${keyint}:min-keyint=${keyint}:scenecut=0" \
    -bsf:v h264_mp4toannexb -f h264 "$out"
