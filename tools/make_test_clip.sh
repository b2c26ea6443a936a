#!/usr/bin/env bash
# Makes the decoder self-test clip, or turns any H.264 Annex-B stream into the same record form.
#
#   tools/make_test_clip.sh [OUT]         the five-frame clip (default assets/selftest_clip.bin)
#   tools/make_test_clip.sh --split IN OUT  IN (Annex-B) as records, one access unit each
#
# Record form: a 32-bit little-endian length, then that many bytes of one access unit in
# Annex-B form with four-byte start codes. The clip is Constrained Baseline (constraint flags
# 0xD0 through level 1b, level_idc 11), 160 x 128 coded with 8 lines cropped, one IDR picture
# with its SPS and PPS, then four P pictures; x264's SEI is dropped.
set -euo pipefail
cd "$(dirname "$0")/.."

split() {
    python3 - "$1" "$2" <<'EOF'
import struct, sys

data = open(sys.argv[1], "rb").read()

# NAL units: the bytes after each 00 00 01, up to the zeros before the next start code.
starts = []
i = 2
while i < len(data):
    if data[i] == 1 and data[i - 1] == 0 and data[i - 2] == 0:
        starts.append(i + 1)
    i += 1
nals = []
for k, s in enumerate(starts):
    e = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
    while e > s and data[e - 1] == 0:
        e -= 1
    if e > s:
        nals.append(data[s:e])

# A new access unit starts at an AUD, SEI, SPS or PPS, or at a slice whose first_mb_in_slice
# is 0 (the first bit after the header is 1), once the current unit holds a slice.
units, cur, has_slice = [], [], False
for n in nals:
    t = n[0] & 0x1F
    first_slice = t in (1, 5) and len(n) > 1 and (n[1] & 0x80)
    if has_slice and (t in (6, 7, 8, 9) or first_slice):
        units.append(cur)
        cur, has_slice = [], False
    cur.append(n)
    has_slice = has_slice or t in (1, 5)
if cur:
    units.append(cur)

with open(sys.argv[2], "wb") as out:
    for u in units:
        body = b"".join(b"\x00\x00\x00\x01" + n for n in u)
        out.write(struct.pack("<I", len(body)) + body)
EOF
}

if [ "${1:-}" = "--split" ]; then
    split "$2" "$3"
    exit 0
fi

out=${1:-assets/selftest_clip.bin}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v 5 -pix_fmt yuv420p \
    -c:v libx264 -profile:v baseline -level 1b -preset medium -crf 33 \
    -x264-params keyint=30:threads=1:ref=1:bframes=0 \
    -bsf:v filter_units=remove_types=6 -f h264 "$tmp/clip.h264"
split "$tmp/clip.h264" "$out"
echo "$out: $(stat -c %s "$out") bytes"
