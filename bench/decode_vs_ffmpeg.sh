#!/usr/bin/env bash
# Decoding speed of the board's decoders beside ffmpeg's own single-threaded decode of the same
# 1080p30 clip (300 frames, made here), as frames per second and the ratio to ffmpeg.
#
#   bench/decode_vs_ffmpeg.sh [BUILD_DIR]    (default build/bench, a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
frames=300

if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANA_BENCH=ON -DVORLANA_TESTS=OFF \
        -DVORLANA_TOOLS=OFF > /dev/null
fi
cmake --build "$build" --target decode_bench > /dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v "$frames" -pix_fmt yuv420p \
    -c:v libx264 -profile:v baseline -preset veryfast -x264-params keyint=60:bframes=0 \
    -bsf:v filter_units=remove_types=6 -f h264 "$tmp/clip.h264"
bash tools/make_test_clip.sh --split "$tmp/clip.h264" "$tmp/clip.rec" > /dev/null

# ffmpeg: wall time of the whole decode as its -benchmark line reports it.
rtime=$(ffmpeg -hide_banner -benchmark -threads 1 -i "$tmp/clip.h264" -f null - 2>&1 |
    sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)

VORLANA_BENCH_CLIP="$tmp/clip.rec" "$build/bench/decode_bench" --benchmark_min_time=2 \
    --benchmark_format=json > "$tmp/bench.json"

python3 - "$tmp/bench.json" "$rtime" "$frames" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["benchmarks"]
ffmpeg_fps = float(sys.argv[3]) / float(sys.argv[2])
print(f"{'decoder (1080p30, ' + sys.argv[3] + ' frames)':40} {'fps':>8} {'ratio':>7}")
print(f"{'ffmpeg -threads 1':40} {ffmpeg_fps:8.1f} {1.0:7.2f}")
for r in results:
    if "fps" not in r:
        print(f"{r['name']:40} {'failed':>8}  {r.get('error_message', '')}")
        continue
    print(f"{r['name']:40} {r['fps']:8.1f} {r['fps'] / ffmpeg_fps:7.2f}")
PY
