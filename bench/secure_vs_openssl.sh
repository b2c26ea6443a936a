#!/usr/bin/env bash
# Runs the secure-channel benchmarks and, in the same run on the same machine, OpenSSL's own
# figures for what bounds them: P-256 scalar multiplication (one ECDH operation is one
# multiplication by a peer's point; one pairing exchange needs eight, four on each side) and
# AES-256-GCM over its largest block (16 KiB). Prints both and the ratios.
#
# usage: bench/secure_vs_openssl.sh [path of secure_bench]
#   (build it with: cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANA_BENCH=ON
#    && cmake --build build/bench --target secure_bench)
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bench/bench/secure_bench}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

echo "== secure_bench"
"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json
echo
echo "== openssl speed -seconds 2 ecdhp256"
ecdh=$(openssl speed -seconds 2 ecdhp256 2>/dev/null | tee /dev/stderr | awk '/nistp256/ {print $NF}')
echo
echo "== openssl speed -seconds 2 -evp aes-256-gcm"
gcm=$(openssl speed -seconds 2 -evp aes-256-gcm 2>/dev/null | tee /dev/stderr | awk '/^AES-256-GCM/ {print $NF}')
echo

python3 - "$out" "$ecdh" "$gcm" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
ecdh_ops = float(sys.argv[2])
gcm_bps = float(sys.argv[3].rstrip("k")) * 1000  # openssl prints thousands of bytes per second
med = {b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
def ns(b):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale
ex = med["BM_Spake2Exchange"]
limit_us = 8 / ecdh_ops * 1e6
print("== side by side")
print(f"pairing exchange, both sides: {ns(ex) / 1e3:9.1f} us   "
      f"8 x OpenSSL ECDH P-256: {limit_us:9.1f} us   ratio {ns(ex) / 1e3 / limit_us:5.2f}")
for name in ("BM_EncryptFrame64KiB", "BM_DecryptFrame64KiB"):
    b = med[name]
    print(f"{name[3:]:<29} {b['bytes_per_second'] / 1e6:9.1f} MB/s "
          f"OpenSSL AES-256-GCM 16 KiB: {gcm_bps / 1e6:9.1f} MB/s ratio {b['bytes_per_second'] / gcm_bps:5.2f}")
PY
