#!/usr/bin/env python3
"""Works out the ScreenLayout tables of tests/screen/painter_test.cpp from the layout rules,
independently of the C++ code: every quantity in IEEE single precision (each operation rounded
to float32, in the order the rules write it), text widths from the fonts' cmap and hmtx tables.

Run: python3 tests/screen/expected_layout.py   (prints the C++ table rows)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from expected_pixels import WHITE_SPACE, add, div, f, load, mul, sub  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'assets', 'fonts')
REGULAR = load(os.path.join(ROOT, 'Kalam-Regular.ttf'))
BOLD = load(os.path.join(ROOT, 'Kalam-Bold.ttf'))

INTRODUCTION = 'Öğretmenler telefondaki veya bilgisayardaki Lumitra ile bu tahtaya bağlanır.'


def measure(font, text, size):
    cmap, adv, upem = font
    w = 0.0
    for ch in text:
        w = add(w, div(mul(float(adv[cmap.get(ord(ch), 0)]), f(size)), float(upem)))
    return w


def wrap(font, text, size, limit):
    words = [w for w in ''.join(' ' if ord(c) in WHITE_SPACE else c for c in text).split(' ') if w]
    lines, line = [], ''
    for w in words:
        if not line:
            line = w
        elif measure(font, line + ' ' + w, size) > limit:
            lines.append(line)
            line = w
        else:
            line = line + ' ' + w
    if line:
        lines.append(line)
    return lines


def u(k, s): return mul(f(k), s)


def hexf(v): return '%sf' % f(v).hex()


def rect(x, y, w, h): return '{%s, %s, %s, %s}' % (hexf(x), hexf(y), hexf(w), hexf(h))


def layouts(W, H, s):
    W, H, s = f(W), f(H), f(s)
    out = {}
    Q = max(u(170, s), min(u(400, s), mul(f(0.42), H)))
    Lw = max(u(380, s), min(u(640, s), sub(sub(sub(W, u(28, s)), u(128, s)), Q)))
    x0 = div(sub(W, add(add(u(64, s), Lw), Q)), 2.0)
    cl = add(x0, div(Lw, 2.0))
    Hc = add(add(u(52, s), Q), u(84, s))
    top = max(div(sub(H, max(Hc, u(400, s))), 2.0), u(124, s))
    yL = add(top, div(max(sub(Hc, u(400, s)), 0.0), 2.0))
    limit = sub(Lw, u(64, s))
    yN = add(yL, u(84, s))
    y = add(yN, u(50, s))
    size = u(18, s)
    for _ in wrap(REGULAR, INTRODUCTION, size, limit):
        y = add(y, mul(f(1.4), size))
    yS = add(y, u(16, s))
    w1 = measure(BOLD, 'Yerel ağ', u(22, s))
    w2 = measure(BOLD, 'Doğrudan Wi-Fi', u(22, s))
    T = add(add(add(add(w1, u(14, s)), u(64, s)), u(14, s)), w2)
    x = sub(cl, div(T, 2.0))
    out['switch'] = rect(sub(x, u(10, s)), sub(yS, u(6, s)), add(T, u(20, s)), u(46, s))

    P = min(min(max(mul(f(0.22), W), u(280, s)), u(440, s)), mul(f(0.5), W))
    cx = mul(f(0.5), sub(W, P))
    cy = mul(f(0.38), H)
    yN = add(cy, u(122, s))
    yp = add(yN, u(22, s))
    first = add(yp, u(80, s))
    second = add(first, u(26, s))
    out['panel'] = hexf(P)
    out['disconnect'] = rect(sub(cx, u(120, s)), add(second, u(40, s)), u(240, s), u(56, s))

    dy = div(sub(H, u(400, s)), 2.0)
    out['reject'] = rect(sub(div(W, 2.0), u(100, s)), add(dy, u(318, s)), u(200, s), u(56, s))
    out['cancel'] = rect(sub(div(W, 2.0), u(120, s)), add(mul(f(0.3), H), u(200, s)), u(240, s), u(64, s))
    return out


if __name__ == '__main__':
    print('// {W, H, s, P, ToggleDirectWifi, Disconnect, RejectShortCode, CancelShutdown}')
    for W, H, s in [(1920, 1080, 1.0), (1280, 800, 1.0), (2560, 1440, 1.5), (600, 400, 1.0)]:
        o = layouts(W, H, s)
        print('    {%d, %d, %.1ff, %s, %s, %s, %s, %s},' % (W, H, s, o['panel'], o['switch'], o['disconnect'],
                                                             o['reject'], o['cancel']))
