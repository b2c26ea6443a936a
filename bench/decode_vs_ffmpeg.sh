#!/usr/bin/env bash
# Decoding speed of the board's decoders beside ffmpeg's own single-threaded decode of the same
# 1080p30 clips (300 frames each, made here): Constrained Baseline, High without B-frames and
# High with B-frames. Frames per second, medians of three runs each, and the ratio to ffmpeg, by
# wall time and by processor time (user + system: the steadier figure on a loaded machine).
#
#   bench/decode_vs_ffmpeg.sh [BUILD_DIR]    (default build/bench, a Release build)
# Pin it to cores to compare like with like: taskset -c 4 bench/decode_vs_ffmpeg.sh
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

clip() {  # name, profile, x264 parameters
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v "$frames" -pix_fmt yuv420p \
        -c:v libx264 -profile:v "$2" -preset veryfast -x264-params "$3" \
        -bsf:v filter_units=remove_types=6 -f h264 "$tmp/$1.h264"
    bash tools/make_test_clip.sh --split "$tmp/$1.h264" "$tmp/$1.rec" > /dev/null
}
clip baseline baseline keyint=60:bframes=0
clip high high keyint=60:bframes=0
clip high-b high keyint=60:bframes=3

printf '%-44s %8s %7s %8s %7s\n' "decoder (1080p30, $frames frames)" fps ratio cpu-fps ratio
for name in baseline high high-b; do
    # ffmpeg: wall and processor time of the decode as its -benchmark line reports them, of the
    # run with the median wall time of three.
    times=$(for _ in 1 2 3; do
        ffmpeg -hide_banner -benchmark -threads 1 -i "$tmp/$name.h264" -f null - 2>&1 |
            sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s rtime=\([0-9.]*\)s.*/\3 \1 \2/p' | tail -1
    done | sort -g | sed -n 2p)
    VORLANA_BENCH_CLIP="$tmp/$name.rec" "$build/bench/decode_bench" --benchmark_min_time=2 \
        --benchmark_filter='BM_SystemDecoderCpu|BM_OpenH264/' --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true --benchmark_format=json > "$tmp/$name.json"
    python3 - "$tmp/$name.json" "$times" "$frames" "$name" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["benchmarks"]
rtime, utime, stime = (float(x) for x in sys.argv[2].split())
frames = float(sys.argv[3])
name = sys.argv[4]
ffmpeg_fps, ffmpeg_cpu_fps = frames / rtime, frames / (utime + stime)
print(f"{'ffmpeg -threads 1, ' + name:44} {ffmpeg_fps:8.1f} {1.0:7.2f} {ffmpeg_cpu_fps:8.1f} {1.0:7.2f}")
for r in results:
    label = r["run_name"] + ", " + name
    if r.get("error_occurred"):
        print(f"{label:44} {'failed':>8}  {r.get('error_message', '')}")
    elif r.get("aggregate_name") == "median":
        # fps counts per wall second; the same pictures over the iteration's processor time.
        cpu_fps = r["fps"] * r["real_time"] / r["cpu_time"]
        print(f"{label:44} {r['fps']:8.1f} {r['fps'] / ffmpeg_fps:7.2f} {cpu_fps:8.1f} {cpu_fps / ffmpeg_cpu_fps:7.2f}")
PY
done
