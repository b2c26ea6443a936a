#!/usr/bin/env bash
# The board-added latency of mirrored 1080p30 video (socket to presented frame) beside the
# decode time alone, and the real program's CPU use while mirroring it, on a clip of 300 frames
# made here. Runs under its own X server with Mesa's software OpenGL.
#
#   bench/mirroring_latency.sh [BUILD_DIR]    (default build/bench, a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}

if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANA_BENCH=ON -DVORLANA_TOOLS=OFF > /dev/null
fi
cmake --build "$build" --target mirroring_latency_bench mirroring_cpu_bench vorlana > /dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 300 -pix_fmt yuv420p \
    -c:v libx264 -profile:v baseline -preset veryfast -x264-params keyint=60:bframes=0 \
    -bsf:v filter_units=remove_types=6 -f h264 "$tmp/clip.h264"
bash tools/make_test_clip.sh --split "$tmp/clip.h264" "$tmp/clip.rec" > /dev/null

export LIBGL_ALWAYS_SOFTWARE=1 VORLANA_BENCH_CLIP="$tmp/clip.rec"
xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX +render" "$build/bench/mirroring_latency_bench"
"$build/bench/mirroring_cpu_bench"
