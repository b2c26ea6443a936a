#!/usr/bin/env bash
# Receiving a file of the largest accepted size (250 MiB) from the simulated device over
# loopback (bench/incoming_files_bench.cpp: encrypted 1 MiB frames, decrypted, written and made
# durable), beside dd writing the same number of bytes to the same file system and flushing them
# to disk (conv=fsync). Medians of three runs each, and the ratio.
#
# usage: bench/receive_vs_dd.sh [BUILD_DIR]   (a Release build with the tests' support, default
#        build/release). Pin it to cores to compare like with like:
#        taskset -c 4-7 bench/receive_vs_dd.sh build/release
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake --build "$build" --target incoming_files_bench > /dev/null
tmp=$(mktemp -d)  # where the board's temporary folder is, so dd writes to the same file system
trap 'rm -rf "$tmp"' EXIT
bytes=$((250 * 1024 * 1024))

TMPDIR="$tmp" "$build/bench/incoming_files_bench" --benchmark_filter=BM_ReceiveFile \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=json > "$tmp/bench.json"

rates=()
for _ in 1 2 3; do
    start=$(date +%s.%N)
    dd if=/dev/zero of="$tmp/dd.bin" bs=1M count=250 conv=fsync status=none
    end=$(date +%s.%N)
    rates+=("$(python3 -c "print($bytes / ($end - $start))")")
    rm -f "$tmp/dd.bin"
done

python3 - "$tmp/bench.json" "${rates[@]}" <<'PY'
import json, statistics, sys
med = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
board = med["BM_ReceiveFile/iterations:3/real_time"]["bytes_per_second"]
dd = statistics.median(float(r) for r in sys.argv[2:])
print(f"{'250 MiB file received by the board':40} {board / 1e6:8.1f} MB/s")
print(f"{'dd bs=1M count=250 conv=fsync':40} {dd / 1e6:8.1f} MB/s")
print(f"{'ratio':40} {board / dd:8.2f}")
PY
