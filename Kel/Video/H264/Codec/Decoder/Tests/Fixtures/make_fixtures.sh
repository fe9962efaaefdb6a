#!/usr/bin/env bash
# Makes the small x264 streams the decoder's parsers are checked against
# (a noisy synthetic picture, so every macroblock kind and residual appears).
# The tests take the expected values from ffmpeg at run time; run this again
# only to change the set (needs the Debian x264 and ffmpeg packages).
#
#   bash make_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"

common="--quiet --bframes 0 --keyint 8 --fps 15 --input-res 320x180 --demuxer raw --frames 10"
# name  x264 options
streams=(
  "cavlc      --profile baseline --no-cabac"
  "cavlc8x8   --profile high --no-cabac --8x8dct"
  "cabac      --profile main --cabac --no-8x8dct"
  "ref1       --profile main --cabac --no-8x8dct --ref 1"
  "cabac8x8   --profile high --cabac --8x8dct --weightp 2 --ref 3"
  "slices     --profile high --cabac --slices 4"
  "slicesize  --profile baseline --no-cabac --slice-max-size 1200 --crf 12"
)
for s in "${streams[@]}"; do
  read -r name opts <<<"$s"
  ffmpeg -v error -f lavfi -i "testsrc2=size=320x180:rate=15,noise=alls=12:allf=t" -frames:v 10 \
         -pix_fmt yuv420p -f rawvideo - |
    x264 $common --preset medium $opts -o "$name.264" - 2>/dev/null
done
ls -l ./*.264
