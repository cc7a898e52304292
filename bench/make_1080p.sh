#!/bin/sh
# Writes a 60 fps H.264 stream for the benchmarks of the video path: Annex-B, yuv420p, High profile, a
# key frame every 60 frames (or every KEYINT), so its key frames are as large as a phone's (1920x1080 at 16 Mbit/s by
# default). Too large to keep in the repository; the benchmarks make it on first use.
#
# Every frame carries its number as a barcode, so a reader of the screen can tell which frame is shown:
# a band across the whole width, centred at 45% of the height and 8% of the height tall, split into 12
# cells (bit 0 at the left). In the band's upper half a cell is white where the bit is 1 and black where
# it is 0; the lower half holds the opposite, so a reading that is not of one whole frame fails the check.
#
# Usage: make_1080p.sh OUT.h264 [SECONDS] [WIDTHxHEIGHT] [BITRATE] [KEYINT]
set -eu
out=$1
seconds=${2:-10}
size=${3:-1920x1080}
rate=${4:-16M}
keyint=${5:-60}
width=${size%x*}
height=${size#*x}
band=$(( (height * 8 / 100) / 2 * 2 ))
top=$(( height * 45 / 100 - band / 2 ))
half=$(( band / 2 ))
bars="drawbox=x=0:y=${top}:w=${width}:h=${band}:color=black:t=fill"
bit=0
while [ $bit -lt 12 ]; do
    x="${width}*${bit}/12"
    on="mod(floor(n/pow(2\,${bit}))\,2)"
    bars="${bars},drawbox=x=${x}:y=${top}:w=${width}/12:h=${half}:color=white:t=fill:enable='${on}'"
    bars="${bars},drawbox=x=${x}:y=$((top + half)):w=${width}/12:h=${half}:color=white:t=fill:enable='not(${on})'"
    bit=$((bit + 1))
done
ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=${size}:rate=60:duration=${seconds}" \
    -f lavfi -i "nullsrc=size=${size}:rate=60,geq=random(1)*255:128:128" \
    -filter_complex "[0][1]blend=all_mode=addition:all_opacity=0.08,${bars},format=yuv420p" \
    -t "$seconds" \
    -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -bf 0 \
    -b:v "$rate" -maxrate "$rate" -bufsize 8M -x264-params "keyint=${keyint}:min-keyint=${keyint}:scenecut=0" \
    -bsf:v h264_mp4toannexb -f h264 "$out"
