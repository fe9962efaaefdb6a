#!/usr/bin/env bash
# Makes the decoder fuzz targets' seeds: the test fixtures' x264 settings at
# 64x64 and four pictures (each stream a few KB, so a fuzzing second runs
# hundreds of inputs rather than the two or three a 120 KB fixture allows),
# and the start of the scalable regression stream (its headers, the first
# base and enhancement slices) with a leading byte that asks the decode
# target for both layers. Run again only to change the set (needs the Debian
# x264 and ffmpeg packages).
#
#   bash make_corpus.sh
set -euo pipefail
cd "$(dirname "$0")"
fixtures=../Tests/Fixtures

common="--quiet --bframes 0 --keyint 4 --fps 15 --input-res 64x64 --demuxer raw --frames 4"
# name  x264 options (those of the fixtures)
streams=(
  "cavlc      --profile baseline --no-cabac"
  "cavlc8x8   --profile high --no-cabac --8x8dct"
  "cabac      --profile main --cabac --no-8x8dct"
  "ref1       --profile main --cabac --no-8x8dct --ref 1"
  "cabac8x8   --profile high --cabac --8x8dct --weightp 2 --ref 3"
  "slices     --profile high --cabac --slices 4"
  "slicesize  --profile baseline --no-cabac --slice-max-size 300 --crf 12"
)
for s in "${streams[@]}"; do
  read -r name opts <<<"$s"
  ffmpeg -v error -f lavfi -i "testsrc2=size=64x64:rate=15,noise=alls=6:allf=t" -frames:v 4 \
         -pix_fmt yuv420p -f rawvideo - |
    x264 $common --preset medium $opts -o "corpus/$name.264" - 2>/dev/null
done
# The regression stream up to its first enhancement-layer slice (NAL type 20).
python3 - "$fixtures/regress-rebuilt-layer.bin" corpus/regress-rebuilt-layer.bin <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
starts = [m.start() for m in re.finditer(b'\x00\x00\x01', data)] + [len(data)]
for i, at in enumerate(starts[:-1]):
    if data[at + 3] & 0x1f == 20:
        open(sys.argv[2], 'wb').write(b'\x07' + data[:starts[i + 1]])
        break
PY
ls -l corpus
