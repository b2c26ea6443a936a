#!/usr/bin/env python3
"""Golden samples of the timer bell, computed without the program.

Usage (from the repository root):
    python3 tools/golden/bell_golden.py > tests/data/bell/golden.txt

Only the standard library. Every step is rounded to single precision as the board computes
it: products, sums and quotients through struct's 32-bit float, the sine, exponential and
hyperbolic tangent in double precision and then rounded (a correctly rounded single-precision
result, which a good maths library gives to within its last bit).

Output: "length N", "silent_from N" (the first index after the last hit, from which every
sample is 0), then "sample INDEX VALUE" lines with VALUE as a decimal with 9 significant
digits.
"""

import math
import struct

RATE = 48000.0
TOTAL = 237600
HIT = 12000
CLICK = 96


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def mul(a, b):
    return f32(a * b)


def add(a, b):
    return f32(a + b)


def div(a, b):
    return f32(a / b)


def hits():
    """(start, length, omega, gain) of every hit."""
    out = []
    two_pi = f32(6.2831855)
    for k in range(3):
        strike = mul(f32(1.45), float(k))
        for j in range(19):
            jitter = (7919 * j) % 13 - 6
            start_time = add(add(div(float(j), 18.0), strike), mul(float(jitter), f32(0.0006)))
            start_time = max(start_time, 0.0)
            start = int(mul(start_time, RATE))
            if start >= TOTAL:
                continue
            length = min(HIT, TOTAL - start)
            omega = mul(two_pi, 2150.0 if j % 2 == 0 else 2390.0)
            gain = 1.0 if j == 0 else f32(0.8)
            out.append((start, length, omega, gain))
    return out


def hit_value(n, omega, gain):
    t = div(float(n), RATE)
    def partial(factor, decay):
        arg = mul(omega, t) if factor is None else mul(mul(f32(factor), omega), t)
        s = f32(math.sin(arg))
        e = f32(math.exp(mul(f32(-decay), t)))
        return mul(s, e)
    tone = partial(None, 9.0)
    tone = add(tone, mul(mul(f32(0.55), f32(math.sin(mul(mul(f32(2.32), omega), t)))), f32(math.exp(mul(-14.0, t)))))
    tone = add(tone, mul(mul(f32(0.3), f32(math.sin(mul(mul(f32(4.25), omega), t)))), f32(math.exp(mul(-22.0, t)))))
    tone = add(tone, mul(mul(f32(0.15), f32(math.sin(mul(mul(f32(6.63), omega), t)))), f32(math.exp(mul(-30.0, t)))))
    click = 0.0
    if n < CLICK:
        h = ((n * 2654435761) & 0xFFFFFFFFFFFFFFFF) >> 7
        h %= 2000
        click = mul(mul(add(div(float(h), 1000.0), -1.0), f32(0.08)), add(1.0, -div(float(n), float(CLICK))))
    return mul(add(click, mul(f32(0.34), tone)), gain)


def sample(index, all_hits):
    # Hits add up in the order they were rung.
    x = 0.0
    for start, length, omega, gain in all_hits:
        if start <= index < start + length:
            x = add(x, hit_value(index - start, omega, gain))
    return mul(f32(0.85), f32(math.tanh(mul(f32(1.4), x))))


def main():
    all_hits = hits()
    silent_from = max(start + length for start, length, _, _ in all_hits)
    indices = list(range(0, 16))
    for start, _, _, _ in all_hits[1::7]:
        indices += [start, start + 1, start + 95, start + 96, start + 1234]
    indices += [3000, 11999, 12000, 69600, 69601, 139200, 139201, 150000, silent_from - 1]
    print("length", TOTAL)
    print("silent_from", silent_from)
    for i in sorted(set(indices)):
        print("sample", i, "%.9g" % sample(i, all_hits))


if __name__ == "__main__":
    main()
