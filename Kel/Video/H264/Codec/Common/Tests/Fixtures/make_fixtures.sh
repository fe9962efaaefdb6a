#!/usr/bin/env bash
# Makes the small H.264 streams the parameter-set and SEI readers are checked
# against, and ffmpeg's field-by-field trace of each (trace_headers), which the
# tests compare our readers with. The outputs are committed; run this again
# only to change the set (needs the Debian x264 and ffmpeg packages).
#
#   bash make_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"

# name  width height  x264 options
streams=(
  "baseline_sar 176 144 --preset ultrafast --profile baseline --sar 4:3 --fps 30"
  "main_crop    350 286 --preset superfast --profile main --sar 16:11 --fps 25 --overscan show --videoformat pal --range tv --colorprim bt470bg --transfer bt470bg --colormatrix bt470bg"
  "high_hrd     352 288 --preset superfast --profile high --fps 30000/1001 --nal-hrd vbr --vbv-maxrate 400 --vbv-bufsize 800 --bitrate 300 --colorprim bt709 --transfer bt709 --colormatrix bt709 --range pc --chromaloc 1"
  "high_cbr_crop 200 120 --preset superfast --profile high --fps 15 --nal-hrd cbr --vbv-maxrate 200 --vbv-bufsize 200 --bitrate 200 --ref 4 --sar 10:11"
)

for s in "${streams[@]}"; do
  read -r name w h opts <<<"$s"
  # A few frames of a synthetic picture (the later --preset wins over ultrafast).
  ffmpeg -v error -f lavfi -i "testsrc=size=${w}x${h}:rate=30" -frames:v 3 -pix_fmt yuv420p -f rawvideo - |
    x264 --quiet --preset ultrafast --tune zerolatency --keyint 2 $opts \
         --input-res "${w}x${h}" --demuxer raw --frames 3 -o "$name.264" - 2>/dev/null
  # The trace: one "name = value" line per syntax element, the log prefix removed.
  ffmpeg -v error -hide_banner -loglevel trace -i "$name.264" -c:v copy -bsf:v trace_headers -f null - 2>&1 |
    grep '^\[trace_headers' | sed -e 's/^\[trace_headers @ [^]]*\] //' > "$name.trace.txt"
done
ls -l ./*.264
