#!/usr/bin/env python3
"""Works out the expected pixels of tests/screen/canvas_test.cpp and the expected text widths
of tests/screen/text_test.cpp, independently of the C++ code.

Canvas: the chalk formulas are computed in IEEE single precision by rounding every +, -, *, /
and sqrt of Python's doubles to float32 (a double result rounded once more to float32 is the
correctly rounded float32 result for these operations). Only the primitives whose formulas use
nothing but these operations and integer hashing are covered; outlines and wood use sin/cos.

Text: advances are read straight from the fonts' cmap and hmtx tables (units × size / 1000).

Run: python3 tests/screen/expected_pixels.py   (prints the C++ table rows)
"""
import math
import os
import struct

MASK = 0xFFFFFFFF


def f(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def add(a, b): return f(a + b)
def sub(a, b): return f(a - b)
def mul(a, b): return f(a * b)
def div(a, b): return f(a / b)
def sqrt(a): return f(math.sqrt(a))
def clamp(v, lo, hi): return lo if v < lo else hi if v > hi else v


def round_half_away(v):
    return math.copysign(math.floor(abs(v) + 0.5), v)


def channel(v):
    return int(clamp(round_half_away(v), 0, 255))


def u32(v): return v & MASK


def mix(h):
    h ^= h >> 13
    h = u32(h * 0x5BD1E995)
    h ^= h >> 15
    return div(float(h & 0xFFFF), 65535.0)


def chalk_hash(row, col, seed):
    return mix(u32(row * 0xD8163841) ^ u32(col * 0x8DA6B343) ^ seed)


def chalk_grain(row, col, fine, coarse):
    # Python's >> on negative ints is arithmetic, as required.
    return add(mul(0.5, chalk_hash(row, col, fine)), mul(0.5, chalk_hash(row >> 1, col >> 1, coarse)))


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0, 0, 0, 0] for _ in range(w * h)]
        self.clip = None

    def at(self, c, r): return self.px[r * self.w + c]


def source_over(p, rgb, a):
    if not a > 0:
        return
    d = div(float(p[3]), 255.0)
    out = add(a, mul(d, sub(1.0, a)))
    for i in range(3):
        p[i] = channel(div(add(mul(mul(float(p[i]), d), sub(1.0, a)), mul(float(rgb[i]), a)), out))
    p[3] = channel(mul(out, 255.0))


def lerp(p, rgb, t):
    for i in range(3):
        p[i] = channel(add(mul(sub(float(rgb[i]), float(p[i])), t), float(p[i])))


def start(v): return max(int(max(v, 0.0)), 0)
def ceil_end(v, lim): return min(lim, int(max(0.0, math.ceil(v))))
def trunc_end(v, lim): return min(lim, int(max(0.0, v)))
def floor_start(v): return int(max(0.0, math.floor(v)))


def corner_d2(x, y, w, h, r, px, py):
    dx = max(sub(add(x, r), px), sub(px, sub(add(x, w), r)), 0.0)
    dy = max(sub(add(y, r), py), sub(py, sub(add(y, h), r)), 0.0)
    return add(mul(dx, dx), mul(dy, dy))


def fill_chalk_rounded_rect(cv, x, y, w, h, radius, rgb, opacity):
    x, y, w, h, radius, opacity = map(f, (x, y, w, h, radius, opacity))
    r = min(radius, div(w, 2.0), div(h, 2.0))
    c0, c1 = start(x), ceil_end(add(x, w), cv.w)
    r0, r1 = start(y), ceil_end(add(y, h), cv.h)
    for row in range(r0, r1):
        k = row - r0
        streak = add(0.75, mul(0.25, chalk_hash(k // 2, 0, 0xF7857F9B)))
        py = add(float(row), 0.5)
        ey = clamp(min(sub(py, y), sub(add(y, h), py)), 0.0, 1.0)
        for col in range(c0, c1):
            if cv.clip is not None and float(col) >= cv.clip:
                continue
            px = add(float(col), 0.5)
            ex = clamp(min(sub(px, x), sub(add(x, w), px)), 0.0, 1.0)
            corner = clamp(add(sub(r, sqrt(corner_d2(x, y, w, h, r, px, py))), 0.5), 0.0, 1.0) if r > 0 else 1.0
            cov = mul(mul(ex, corner), ey)
            if cov <= 0:
                continue
            g = chalk_grain(k, col - c0, 0x23F04C17, 0xAB048382)
            texture = 0.685 if g < f(0.16) else add(f(0.55), mul(f(0.45), add(f(0.74), mul(f(0.26), g))))
            texture = f(texture)
            a = clamp(mul(mul(mul(cov, opacity), streak), texture), 0.0, 1.0)
            source_over(cv.at(col, row), rgb, a)


def fill_slate(cv, x, y, w, h, radius, rgb):
    x, y, w, h, radius = map(f, (x, y, w, h, radius))
    r = min(radius, div(w, 2.0), div(h, 2.0))
    for row in range(start(y), ceil_end(add(y, h), cv.h)):
        py = add(float(row), 0.5)
        for col in range(start(x), ceil_end(add(x, w), cv.w)):
            px = add(float(col), 0.5)
            if r > 0 and not corner_d2(x, y, w, h, r, px, py) <= mul(r, r):
                continue
            n = mul(sub(chalk_hash(row, col, 0xCB1AB31F), 0.5), 7.0)
            p = cv.at(col, row)
            for i in range(3):
                p[i] = int(clamp(add(float(rgb[i]), n), 0.0, 255.0))
            p[3] = 255


def put_rounded_rect(cv, x, y, w, h, radius, rgba):
    x, y, w, h, r = map(f, (x, y, w, h, radius))
    for row in range(start(y), trunc_end(add(y, h), cv.h)):
        py = add(float(row), 0.5)
        for col in range(start(x), trunc_end(add(x, w), cv.w)):
            px = add(float(col), 0.5)
            if r > 0 and not corner_d2(x, y, w, h, r, px, py) <= mul(r, r):
                continue
            cv.px[row * cv.w + col] = list(rgba)


def shade_rect(cv, x, y, w, h, rgb, opacity):
    x, y, w, h = map(f, (x, y, w, h))
    a = clamp(f(opacity), 0.0, 1.0)
    for row in range(start(y), trunc_end(add(y, h), cv.h)):
        for col in range(start(x), trunc_end(add(x, w), cv.w)):
            source_over(cv.at(col, row), rgb, a)


def draw_glow(cv, cx, cy, radius, rgb, strength):
    cx, cy, radius, strength = map(f, (cx, cy, radius, strength))
    for row in range(start(sub(cy, radius)), trunc_end(add(cy, radius), cv.h)):
        ddy = sub(add(float(row), 0.5), cy)
        for col in range(start(sub(cx, radius)), trunc_end(add(cx, radius), cv.w)):
            ddx = sub(add(float(col), 0.5), cx)
            d = div(sqrt(add(mul(ddx, ddx), mul(ddy, ddy))), radius)
            if d >= 1:
                continue
            lerp(cv.at(col, row), rgb, mul(mul(sub(1.0, d), sub(1.0, d)), strength))


def seg_dist(x0, y0, dx, dy, L, px, py):
    t = clamp(div(add(mul(sub(px, x0), dx), mul(sub(py, y0), dy)), L), 0.0, 1.0) if L > 0 else 0.0
    ex = sub(px, add(x0, mul(t, dx)))
    ey = sub(py, add(y0, mul(t, dy)))
    return sqrt(add(mul(ex, ex), mul(ey, ey)))


def seg_box(cv, x0, y0, x1, y1, r):
    return (floor_start(sub(min(x0, x1), add(r, 1.0))), min(cv.w, max(0, math.ceil(add(add(max(x0, x1), r), 1.0)))),
            floor_start(sub(min(y0, y1), add(r, 1.0))), min(cv.h, max(0, math.ceil(add(add(max(y0, y1), r), 1.0)))))


def draw_chalk_line(cv, x0, y0, x1, y1, r, rgb, opacity):
    x0, y0, x1, y1, r, opacity = map(f, (x0, y0, x1, y1, r, opacity))
    c0, c1, r0, r1 = seg_box(cv, x0, y0, x1, y1, r)
    dx, dy = sub(x1, x0), sub(y1, y0)
    L = add(mul(dx, dx), mul(dy, dy))
    for row in range(r0, r1):
        py = add(float(row), 0.5)
        for col in range(c0, c1):
            if cv.clip is not None and float(col) >= cv.clip:
                continue
            px = add(float(col), 0.5)
            d = seg_dist(x0, y0, dx, dy, L, px, py)
            cov = clamp(add(sub(r, d), 0.5), 0.0, 1.0)
            if cov <= 0:
                continue
            q = min(div(d, max(r, 0.5)), 1.0)
            g = chalk_grain(row, col, 0x6150195D, 0xBBF9844C)
            texture = f(0.3) if g < f(0.16) else add(f(0.74), mul(f(0.26), g))
            a = clamp(mul(mul(mul(cov, sub(1.0, mul(f(0.35), mul(q, q)))), texture), opacity), 0.0, 1.0)
            source_over(cv.at(col, row), rgb, a)


def draw_ink_segment(cv, x0, y0, x1, y1, r, ink):
    x0, y0, x1, y1, r = map(f, (x0, y0, x1, y1, r))
    c0, c1, r0, r1 = seg_box(cv, x0, y0, x1, y1, r)
    if c0 >= c1 or r0 >= r1:
        return None
    dx, dy = sub(x1, x0), sub(y1, y0)
    L = add(mul(dx, dx), mul(dy, dy))
    rgb = ((ink >> 8) & 255, (ink >> 16) & 255, (ink >> 24) & 255)
    for row in range(r0, r1):
        py = add(float(row), 0.5)
        for col in range(c0, c1):
            px = add(float(col), 0.5)
            cov = clamp(add(sub(r, seg_dist(x0, y0, dx, dy, L, px, py)), 0.5), 0.0, 1.0)
            if cov <= 0:
                continue
            p = cv.at(col, row)
            if ink & 1:
                source_over(p, rgb, cov)
            else:
                p[3] = channel(mul(sub(1.0, cov), float(p[3])))
    return (c0, r0, c1 - c0, r1 - r0)


def fill_polygon(cv, pts, rgb):
    pts = [(f(x), f(y)) for x, y in pts]
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    offs = (0.125, 0.375, 0.625, 0.875)
    for row in range(floor_start(min(ys)), min(cv.h, max(0, math.ceil(max(ys))))):
        for col in range(floor_start(min(xs)), min(cv.w, max(0, math.ceil(max(xs))))):
            if cv.clip is not None and float(col) >= cv.clip:
                continue
            n = 0
            for oy in offs:
                for ox in offs:
                    sx, sy = add(float(col), ox), add(float(row), oy)
                    signs = set()
                    for i in range(len(pts)):
                        (px, py), (qx, qy) = pts[i], pts[(i + 1) % len(pts)]
                        cr = sub(mul(sub(qx, px), sub(sy, py)), mul(sub(qy, py), sub(sx, px)))
                        if cr != 0:
                            signs.add(cr > 0)
                    n += len(signs) <= 1
            if n:
                a8 = (n * 255) >> 4
                p = cv.at(col, row)
                lerp(p, rgb, div(float(a8), 255.0))
                p[3] = max(p[3], a8)


def show(name, cv, cells):
    for c, r in cells:
        p = cv.at(c, r)
        print('    {"%s", %d, %d, {%d, %d, %d, %d}},' % (name, c, r, *p))


def canvas_tables():
    print('// chalk_hash and chalk_grain')
    for row, col, seed in [(0, 0, 0), (5, 7, 0x23F04C17), (-3, 11, 0x6150195D), (123, -45, 0xCB1AB31F),
                           (2147483647, -2147483648, 0x8DBAE5D9)]:
        print('    {%d, %d, 0x%08Xu, %sf, %sf},' % (row, col, seed, chalk_hash(row, col, seed).hex(),
                                              chalk_grain(row, col, seed, 0xAB048382).hex()))

    print('// fill_chalk_rounded_rect on transparent and on opaque ground')
    cv = Canvas(24, 16)
    fill_chalk_rounded_rect(cv, 3.3, 2.6, 10.4, 8.2, 3.0, (200, 180, 90), 0.9)
    show('chalk_rect', cv, [(3, 2), (3, 6), (8, 6), (9, 7), (13, 6), (13, 10), (4, 3), (12, 9), (14, 6)])
    cv = Canvas(24, 16)
    put_rounded_rect(cv, 0, 0, 24, 16, 0, (30, 60, 40, 255))
    fill_chalk_rounded_rect(cv, 2.0, 1.0, 12.0, 9.0, 20.0, (240, 240, 230), 0.7)
    show('chalk_pill', cv, [(2, 5), (3, 5), (7, 1), (7, 5), (8, 4), (13, 5), (2, 1)])

    print('// fill_slate')
    cv = Canvas(24, 16)
    fill_slate(cv, 1.0, 1.0, 20.0, 12.0, 4.0, (40, 52, 46))
    show('slate', cv, [(1, 1), (2, 2), (10, 6), (11, 6), (20, 12), (5, 1)])
    cv = Canvas(24, 16)
    fill_slate(cv, 0, 0, 24, 16, 0, (2, 128, 254))
    show('slate_clamp', cv, [(0, 0), (1, 0), (7, 9), (23, 15)])

    print('// draw_chalk_line on opaque ground')
    cv = Canvas(24, 16)
    put_rounded_rect(cv, 0, 0, 24, 16, 0, (20, 30, 25, 255))
    draw_chalk_line(cv, 3.5, 4.0, 18.25, 11.0, 2.5, (250, 245, 235), 0.95)
    show('chalk_line', cv, [(3, 4), (4, 4), (10, 7), (11, 8), (18, 11), (20, 12), (7, 8), (1, 4)])
    cv = Canvas(24, 16)
    draw_chalk_line(cv, 8.0, 8.0, 8.0, 8.0, 3.0, (255, 255, 255), 1.0)
    show('chalk_dot', cv, [(8, 8), (7, 7), (10, 8), (11, 8), (5, 8)])

    print('// draw_ink_segment: paint on transparent and on half-transparent, erase')
    cv = Canvas(24, 16)
    box = draw_ink_segment(cv, 2.0, 3.0, 14.0, 9.0, 3.0, 1 | (220 << 8) | (40 << 16) | (60 << 24))
    print('    // box', box)
    show('ink_paint', cv, [(2, 3), (8, 6), (8, 3), (14, 9), (16, 10), (5, 0)])
    cv = Canvas(24, 16)
    put_rounded_rect(cv, 0, 0, 24, 16, 0, (10, 200, 30, 100))
    draw_ink_segment(cv, 6.0, 6.0, 6.0, 6.0, 2.2, 1 | (250 << 8) | (250 << 16) | (10 << 24))
    show('ink_over', cv, [(6, 6), (5, 5), (4, 6), (3, 6), (8, 6)])
    cv = Canvas(24, 16)
    put_rounded_rect(cv, 0, 0, 24, 16, 0, (90, 80, 70, 200))
    draw_ink_segment(cv, 5.5, 5.5, 5.5, 5.5, 3.0, 0)
    show('ink_erase', cv, [(5, 5), (5, 2), (5, 8), (8, 5), (2, 5), (7, 7), (9, 5)])

    print('// shade_rect source-over rounding')
    cv = Canvas(5, 4)
    put_rounded_rect(cv, 0, 0, 1, 1, 0, (10, 20, 30, 128))
    put_rounded_rect(cv, 1, 0, 1, 1, 0, (255, 255, 255, 255))
    put_rounded_rect(cv, 2, 0, 1, 1, 0, (100, 101, 102, 1))
    put_rounded_rect(cv, 4, 0, 1, 1, 0, (7, 46, 138, 9))
    shade_rect(cv, 0, 0, 5, 1, (255, 0, 0), 0.3)
    show('shade', cv, [(0, 0), (1, 0), (2, 0), (3, 0), (4, 0)])

    print('// draw_glow')
    cv = Canvas(24, 16)
    put_rounded_rect(cv, 0, 0, 24, 16, 0, (0, 0, 0, 77))
    draw_glow(cv, 10.0, 8.0, 6.0, (255, 200, 100), 0.8)
    show('glow', cv, [(9, 7), (10, 8), (12, 9), (15, 8), (4, 8), (10, 2)])

    print('// fill_polygon (transparent ground)')
    cv = Canvas(24, 16)
    fill_polygon(cv, [(2.0, 2.0), (12.0, 2.0), (2.0, 12.0)], (200, 100, 50))
    show('polygon', cv, [(3, 3), (6, 5), (7, 4), (8, 4), (2, 11), (11, 2), (9, 9)])


# Minimal TrueType reading: the Unicode cmap (formats 4 and 12) and the hmtx advances.
def tables(d):
    n=struct.unpack('>H',d[4:6])[0]; t={}
    for i in range(n):
        tag,cs,off,ln=struct.unpack('>4sIII',d[12+16*i:28+16*i]); t[tag.decode()]=(off,ln)
    return t
def cmap(d):
    t=tables(d); off=t['cmap'][0]
    n=struct.unpack('>H',d[off+2:off+4])[0]; subs={}
    for i in range(n):
        pid,eid,so=struct.unpack('>HHI',d[off+4+8*i:off+12+8*i]); subs[(pid,eid)]=off+so
    m={}
    if (3,10) in subs:
        s=subs[(3,10)]; fmt=struct.unpack('>H',d[s:s+2])[0]; assert fmt==12
        ng=struct.unpack('>I',d[s+12:s+16])[0]
        for i in range(ng):
            a,b,g=struct.unpack('>III',d[s+16+12*i:s+28+12*i])
            for c in range(a,b+1): m[c]=g+c-a
        return m
    s=subs[(3,1)]; fmt,ln=struct.unpack('>HH',d[s:s+4]); assert fmt==4
    segx2=struct.unpack('>H',d[s+6:s+8])[0]; sc=segx2//2
    ends=struct.unpack('>%dH'%sc,d[s+14:s+14+segx2]); p=s+16+segx2
    starts=struct.unpack('>%dH'%sc,d[p:p+segx2]); deltas=struct.unpack('>%dh'%sc,d[p+segx2:p+2*segx2])
    ro=p+2*segx2; offs=struct.unpack('>%dH'%sc,d[ro:ro+segx2])
    for i in range(sc):
        for c in range(starts[i],ends[i]+1):
            if c==0xFFFF: continue
            if offs[i]==0: g=(c+deltas[i])&0xFFFF
            else:
                a=ro+2*i+offs[i]+2*(c-starts[i]); g=struct.unpack('>H',d[a:a+2])[0]
                if g: g=(g+deltas[i])&0xFFFF
            if g: m[c]=g
    return m
def hmtx(d):
    t=tables(d); h=t['hhea'][0]; nh=struct.unpack('>H',d[h+34:h+36])[0]
    mp=t['maxp'][0]; ng=struct.unpack('>H',d[mp+4:mp+6])[0]
    o=t['hmtx'][0]; adv=[struct.unpack('>H',d[o+4*i:o+4*i+2])[0] for i in range(nh)]
    adv+= [adv[-1]]*(ng-nh); return adv
def upem(d):
    o=tables(d)['head'][0]; return struct.unpack('>H',d[o+18:o+20])[0]
def load(path):
    d = open(path, 'rb').read()
    return cmap(d), hmtx(d), upem(d)


def font_tables():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'assets', 'fonts')
    regular = load(os.path.join(root, 'Kalam-Regular.ttf'))
    bold = load(os.path.join(root, 'Kalam-Bold.ttf'))

    def measure(font, text, size):
        cmap, adv, upem = font
        w = 0.0
        for ch in text:
            g = cmap.get(ord(ch), 0)
            w = add(w, div(mul(float(adv[g]), f(size)), float(upem)))
        return w

    print('// measure_text (Kalam, f32 sums of units × size / 1000)')
    for name, font in (('regular', regular), ('bold', bold)):
        for text, size in [('Tahta', 20.0), ('Bağlı', 16.0), ('Eşleştirme kodu', 28.5),
                           ('ĞÜŞİÖÇ ğüşıöç', 42.0), ('…', 18.0), (' ', 13.0)]:
            print('    {%s, "%s", %.1ff, %sf},' % (name, text, size, measure(font, text, size).hex()))


WHITE_SPACE = {0x9, 0xA, 0xB, 0xC, 0xD, 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029,
               0x202F, 0x205F, 0x3000}


def text_tables():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'assets', 'fonts')
    regular = load(os.path.join(root, 'Kalam-Regular.ttf'))

    def adv(ch, size):
        cmap, advs, upem = regular
        return div(mul(float(advs[cmap.get(ord(ch), 0)]), f(size)), float(upem))

    def measure(text, size):
        w = 0.0
        for ch in text:
            w = add(w, adv(ch, size))
        return w

    def wrap(text, size, limit):
        words, cur = [], ''
        for ch in text:
            if ord(ch) in WHITE_SPACE:
                if cur:
                    words.append(cur)
                cur = ''
            else:
                cur += ch
        if cur:
            words.append(cur)
        lines, line = [], ''
        for w in words:
            if not line:
                line = w
            elif measure(line + ' ' + w, size) > f(limit):
                lines.append(line)
                line = w
            else:
                line = line + ' ' + w
        if line:
            lines.append(line)
        return lines

    def ellipsize(text, size, limit):
        limit = f(limit)
        if measure(text, size) <= limit:
            return text
        e, taken, out = measure('…', size), 0.0, ''
        for ch in text:
            nxt = add(taken, adv(ch, size))
            if add(e, nxt) > limit:
                break
            taken, out = nxt, out + ch
        return out + '…'

    sentence = 'Öğretmen cihazı bağlandı, dosya gönderiliyor: ödev_çözümü.pdf'
    print('// wrap_text (Kalam Regular)')
    for size, limit in [(20.0, 200.0), (20.0, 260.0), (24.0, 100.0), (16.0, 10000.0)]:
        print('    {%.1ff, %.1ff, "%s", {%s}},' % (size, limit, sentence,
                                               ', '.join('"%s"' % l for l in wrap(sentence, size, limit))))
    print('    // exact width of "Bağlantı bekleniyor" at 24: %s' % measure('Bağlantı bekleniyor', 24.0).hex())
    print('// ellipsize_text (Kalam Regular)')
    for text, size, limit in [('Ayşe Öğretmen’in iPad’i', 20.0, 120.0), ('Ayşe Öğretmen’in iPad’i', 20.0, 60.0),
                              ('Şimşek', 30.0, 50.0), ('Şimşek', 30.0, 40.0), ('Şimşek', 30.0, 36.0),
                              ('Şimşek', 30.0, 87.0)]:
        print('    {"%s", %.1ff, %.1ff, "%s"},' % (text, size, limit, ellipsize(text, size, limit)))


if __name__ == '__main__':
    canvas_tables()
    font_tables()
    text_tables()
