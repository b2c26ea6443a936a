#!/usr/bin/env bash
# Runs the secure-channel benchmarks and, in the same run on the same machine, OpenSSL's own
# figures for what bounds them: P-256 scalar multiplication (one ECDH operation is one
# multiplication by a peer's point; one pairing exchange needs eight, four on each side) and
# AES-256-GCM over blocks of the frame sizes measured (64 KiB and 1 MiB), encrypting and
# decrypting. Every figure is the median of three runs. Prints both and the ratios.
#
# usage: bench/secure_vs_openssl.sh [path of secure_bench]
#   (build it with: cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANA_BENCH=ON
#    && cmake --build build/bench --target secure_bench)
# Pin it to cores to compare like with like: taskset -c 2,3 bench/secure_vs_openssl.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bench/bench/secure_bench}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

echo "== secure_bench"
"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json

# The median of three runs of one openssl speed line's last figure.
median_of_three() {
    for _ in 1 2 3; do "$@" 2>/dev/null | awk '/^AES-256-GCM|nistp256/ {print $NF}' | tr -d k; done |
        sort -g | sed -n 2p
}
echo
echo "== openssl speed (median of three)"
ecdh=$(median_of_three openssl speed -seconds 2 ecdhp256)
gcm_64k_enc=$(median_of_three openssl speed -seconds 2 -bytes 65536 -evp aes-256-gcm)
gcm_64k_dec=$(median_of_three openssl speed -seconds 2 -bytes 65536 -decrypt -evp aes-256-gcm)
gcm_1m_enc=$(median_of_three openssl speed -seconds 2 -bytes 1048576 -evp aes-256-gcm)
gcm_1m_dec=$(median_of_three openssl speed -seconds 2 -bytes 1048576 -decrypt -evp aes-256-gcm)
echo "ecdhp256 $ecdh op/s; aes-256-gcm kB/s: 64 KiB $gcm_64k_enc (decrypt $gcm_64k_dec)," \
    "1 MiB $gcm_1m_enc (decrypt $gcm_1m_dec)"
echo

python3 - "$out" "$ecdh" "$gcm_64k_enc" "$gcm_64k_dec" "$gcm_1m_enc" "$gcm_1m_dec" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
ecdh_ops = float(sys.argv[2])
# openssl prints thousands of bytes per second
enc = {"64KiB": float(sys.argv[3]) * 1000, "1MiB": float(sys.argv[5]) * 1000}
dec = {"64KiB": float(sys.argv[4]) * 1000, "1MiB": float(sys.argv[6]) * 1000}
med = {b["run_name"].split("/")[0]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
def ns(b):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale
ex = med["BM_Spake2Exchange"]
limit_us = 8 / ecdh_ops * 1e6
print("== side by side")
print(f"pairing exchange, both sides: {ns(ex) / 1e3:9.1f} us   "
      f"8 x OpenSSL ECDH P-256: {limit_us:9.1f} us   ratio {ns(ex) / 1e3 / limit_us:5.2f}")
for size in ("64KiB", "1MiB"):
    for op, ref in (("Encrypt", enc), ("Decrypt", dec)):
        b = med[f"BM_{op}Frame{size}"]
        bps = b["bytes_per_second"]
        line = (f"{op}Frame{size:<6} {bps / 1e6:9.1f} MB/s   OpenSSL {size} {op.lower()}: {ref[size] / 1e6:9.1f} MB/s"
                f" ratio {bps / ref[size]:5.2f}")
        if op == "Decrypt":
            line += f"   (against OpenSSL's encrypt figure: {bps / enc[size]:5.2f})"
        print(line)
PY
