#!/usr/bin/env python3
"""Golden values of the secure channel, computed without the program.

Usage (from the repository root):
    python3 tools/golden/secure_golden.py > tests/data/secure/golden.txt

Only the standard library: hashlib and hmac, P-256 as plain integer arithmetic, a small
AES-256-GCM and SipHash written out here. Before printing anything the script checks itself:
its P-256 and RFC 9382 transcript code against the four vectors of
tests/data/rfc9382-spake2-p256-vectors.txt, its AES-GCM against a NIST SP 800-38D test case (and
against python3-cryptography when that happens to be installed), its SipHash against the
SipHash-2-4 reference values.
"""

import hashlib
import hmac
import os
import struct
import sys

# ---- P-256 --------------------------------------------------------------------------------

P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
A = P - 3
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)
INF = None


def on_curve(pt):
    x, y = pt
    return (y * y - (x * x * x + A * x + B)) % P == 0


def add(p1, p2):
    if p1 is INF:
        return p2
    if p2 is INF:
        return p1
    x1, y1 = p1
    x2, y2 = p2
    if x1 == x2 and (y1 + y2) % P == 0:
        return INF
    if p1 == p2:
        lam = (3 * x1 * x1 + A) * pow(2 * y1, -1, P) % P
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (lam * lam - x1 - x2) % P
    return (x3, (lam * (x1 - x3) - y1) % P)


def neg(pt):
    return INF if pt is INF else (pt[0], (-pt[1]) % P)


def mul(k, pt):
    acc = INF
    while k:
        if k & 1:
            acc = add(acc, pt)
        pt = add(pt, pt)
        k >>= 1
    return acc


def y_candidates(x):
    rhs = (x * x * x + A * x + B) % P
    y = pow(rhs, (P + 1) // 4, P)  # P = 3 mod 4
    if y * y % P != rhs:
        return None
    return sorted((y, P - y))


def decode(sec1):
    tag = sec1[0]
    if tag == 4 and len(sec1) == 65:
        pt = (int.from_bytes(sec1[1:33], "big"), int.from_bytes(sec1[33:], "big"))
        assert on_curve(pt)
        return pt
    x = int.from_bytes(sec1[1:], "big")
    assert len(sec1) == 33 and x < P
    ys = y_candidates(x)
    if tag == 5:
        return (x, ys[0])  # the smaller Y
    return (x, next(y for y in ys if y % 2 == tag - 2))


def uncompressed(pt):
    return b"\x04" + pt[0].to_bytes(32, "big") + pt[1].to_bytes(32, "big")


def compressed(pt):
    return bytes([2 + (pt[1] & 1)]) + pt[0].to_bytes(32, "big")


def compact(pt):
    return b"\x05" + pt[0].to_bytes(32, "big")


M = decode(bytes.fromhex("02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f"))
NPT = decode(bytes.fromhex("03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49"))

# ---- SPAKE2 and the key schedule ----------------------------------------------------------

ID_A = b"Vorlana/2/telefon"
ID_B = b"Vorlana/2/tahta"
LABEL = "Vorlana SPAKE2 parola".encode()


def field(b):
    return struct.pack("<Q", len(b)) + b


def transcript(id_a, id_b, share_a, share_b, k_pt, w):
    return (field(id_a) + field(id_b) + field(share_a) + field(share_b) + field(uncompressed(k_pt))
            + field(w.to_bytes(32, "big")))


def password_scalar(password):
    return int.from_bytes(hashlib.sha256(LABEL + password).digest(), "big") % N


def share_of(x, w, blind):
    return add(mul(x, G), mul(w, blind))


def shared_point(x, w, peer_share_bytes, peer_blind):
    s = decode(peer_share_bytes)
    return mul(x, add(s, neg(mul(w, peer_blind))))


def hm(key, msg):
    return hmac.new(key, msg, hashlib.sha256).digest()


def schedule(tt):
    prk = hm(bytes(32), hashlib.sha256(tt).digest())
    infos = ["onay telefon", "onay tahta", "anahtar telefon>tahta", "anahtar tahta>telefon", "yeniden baglanma"]
    ks = [hm(prk, i.encode() + b"\x01") for i in infos]
    return prk, ks, hm(ks[0], tt), hm(ks[1], tt)


def check_rfc_vectors(path):
    cases, cur = [], {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            if cur:
                cases.append(cur)
                cur = {}
            continue
        k, v = (s.strip() for s in line.split("=", 1))
        cur[k] = v.strip("'")
    if cur:
        cases.append(cur)
    assert len(cases) == 4
    for c in cases:
        w, x, y = (int(c[k], 16) for k in ("w", "x", "y"))
        pa, pb = uncompressed(share_of(x, w, M)), uncompressed(share_of(y, w, NPT))
        assert pa.hex() == c["pA"] and pb.hex() == c["pB"]
        k_a, k_b = shared_point(x, w, pb, NPT), shared_point(y, w, pa, M)
        assert k_a == k_b and uncompressed(k_a).hex() == c["K"]
        tt = transcript(c["A"].encode(), c["B"].encode(), pa, pb, k_a, w)
        h = hashlib.sha256(tt).digest()
        assert h[:16].hex() == c["Ke"]
        kc = hkdf(h[16:], b"ConfirmationKeys", 32)
        assert kc[:16].hex() == c["KcA"] and kc[16:].hex() == c["KcB"]
        assert hm(kc[:16], tt).hex() == c["cA"] and hm(kc[16:], tt).hex() == c["cB"]


def hkdf(ikm, info, length):
    prk = hm(bytes(32), ikm)
    out, t, i = b"", b"", 1
    while len(out) < length:
        t = hm(prk, t + info + bytes([i]))
        out += t
        i += 1
    return out[:length]

# ---- AES-256-GCM --------------------------------------------------------------------------


def _sbox():
    sbox, p, q = [0] * 256, 1, 1
    sbox[0] = 0x63
    while True:
        p = p ^ ((p << 1) & 0xFF) ^ (0x1B if p & 0x80 else 0)
        q ^= q << 1
        q ^= q << 2
        q ^= q << 4
        q &= 0xFF
        if q & 0x80:
            q ^= 0x09
        r = q ^ ((q << 1 | q >> 7) & 0xFF) ^ ((q << 2 | q >> 6) & 0xFF) ^ ((q << 3 | q >> 5) & 0xFF) ^ (
            (q << 4 | q >> 4) & 0xFF)
        sbox[p] = r ^ 0x63
        if p == 1:
            return sbox


SBOX = _sbox()


def _xt(a):
    return ((a << 1) ^ 0x1B) & 0xFF if a & 0x80 else a << 1


def aes256_key_schedule(key):
    words = [list(key[i:i + 4]) for i in range(0, 32, 4)]
    rcon = 1
    for i in range(8, 60):
        t = list(words[i - 1])
        if i % 8 == 0:
            t = [SBOX[b] for b in t[1:] + t[:1]]
            t[0] ^= rcon
            rcon = _xt(rcon)
        elif i % 8 == 4:
            t = [SBOX[b] for b in t]
        words.append([a ^ b for a, b in zip(words[i - 8], t)])
    return [sum(words[4 * r:4 * r + 4], []) for r in range(15)]


def aes_encrypt_block(rk, block):
    s = [b ^ k for b, k in zip(block, rk[0])]
    for rnd in range(1, 15):
        s = [SBOX[b] for b in s]
        s = [s[(i + 4 * (i % 4)) % 16] for i in range(16)]  # ShiftRows, column-major state
        if rnd != 14:
            m = []
            for c in range(4):
                a = s[4 * c:4 * c + 4]
                m += [_xt(a[0]) ^ _xt(a[1]) ^ a[1] ^ a[2] ^ a[3], a[0] ^ _xt(a[1]) ^ _xt(a[2]) ^ a[2] ^ a[3],
                      a[0] ^ a[1] ^ _xt(a[2]) ^ _xt(a[3]) ^ a[3], _xt(a[0]) ^ a[0] ^ a[1] ^ a[2] ^ _xt(a[3])]
            s = m
        s = [b ^ k for b, k in zip(s, rk[rnd])]
    return bytes(s)


def _gmul(x, y):
    r, v = 0, y
    for i in range(127, -1, -1):
        if (x >> i) & 1:
            r ^= v
        v = (v >> 1) ^ (0xE1 << 120) if v & 1 else v >> 1
    return r


def aes256_gcm_encrypt(key, nonce, plaintext, aad=b""):
    rk = aes256_key_schedule(key)
    h = int.from_bytes(aes_encrypt_block(rk, bytes(16)), "big")
    j0 = nonce + b"\x00\x00\x00\x01"
    ct = bytearray()
    for i in range(0, len(plaintext), 16):
        ctr = nonce + struct.pack(">I", 2 + i // 16)
        ks = aes_encrypt_block(rk, ctr)
        ct += bytes(a ^ b for a, b in zip(plaintext[i:i + 16], ks))

    def ghash(data):
        y = 0
        for i in range(0, len(data), 16):
            blk = data[i:i + 16].ljust(16, b"\x00")
            y = _gmul(y ^ int.from_bytes(blk, "big"), h)
        return y

    pad = lambda b: b + bytes(-len(b) % 16)  # noqa: E731
    s = ghash(pad(aad) + pad(bytes(ct)) + struct.pack(">QQ", 8 * len(aad), 8 * len(ct)))
    tag = (s ^ int.from_bytes(aes_encrypt_block(rk, j0), "big")).to_bytes(16, "big")
    return bytes(ct), tag


def check_gcm():
    # NIST SP 800-38D / McGrew-Viega test case 16 (AES-256, 96-bit IV, with AAD).
    key = bytes.fromhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")
    iv = bytes.fromhex("cafebabefacedbaddecaf888")
    pt = bytes.fromhex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
                       "b16aedf5aa0de657ba637b39")
    aad = bytes.fromhex("feedfacedeadbeeffeedfacedeadbeefabaddad2")
    ct, tag = aes256_gcm_encrypt(key, iv, pt, aad)
    assert ct.hex() == ("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
                        "c5f61e6393ba7a0abcc9f662")
    assert tag.hex() == "76fc6ece0f4e1768cddf8853bb2d551b"
    try:
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    except ImportError:
        return
    k2, n2, p2 = os.urandom(32), os.urandom(12), os.urandom(77)
    ct2, tag2 = aes256_gcm_encrypt(k2, n2, p2)
    assert AESGCM(k2).encrypt(n2, p2, None) == ct2 + tag2


def frame(key, counter, kind, payload):
    nonce = bytes(4) + struct.pack("<Q", counter)
    ct, tag = aes256_gcm_encrypt(key, nonce, bytes([kind]) + payload)
    return struct.pack("<I", len(ct) + 16) + ct + tag

# ---- SipHash ------------------------------------------------------------------------------


def siphash(key, msg, c_rounds, d_rounds):
    mask = (1 << 64) - 1
    k0, k1 = struct.unpack("<QQ", key)
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & mask

    def rnd():
        v[0] = (v[0] + v[1]) & mask
        v[1] = rotl(v[1], 13) ^ v[0]
        v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & mask
        v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & mask
        v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & mask
        v[1] = rotl(v[1], 17) ^ v[2]
        v[2] = rotl(v[2], 32)

    tail = len(msg) % 8
    blocks = [struct.unpack("<Q", msg[i:i + 8])[0] for i in range(0, len(msg) - tail, 8)]
    blocks.append(((len(msg) & 0xFF) << 56) | int.from_bytes(msg[len(msg) - tail:], "little"))
    for m in blocks:
        v[3] ^= m
        for _ in range(c_rounds):
            rnd()
        v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(d_rounds):
        rnd()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def check_siphash():
    key = bytes(range(16))
    assert siphash(key, b"", 2, 4) == 0x726FDB47DD0E0E31
    assert siphash(key, bytes(range(15)), 2, 4) == 0xA129CA6149BE45E5


def session_id_message(ns, pid):
    return max(ns, 0).to_bytes(16, "little") + pid.to_bytes(4, "little")

# ---- Output -------------------------------------------------------------------------------


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    check_rfc_vectors(os.path.join(root, "tests", "data", "rfc9382-spake2-p256-vectors.txt"))
    check_gcm()
    check_siphash()

    out = ["# Golden values of the secure channel. Produced by (from the repository root):",
           "#   python3 tools/golden/secure_golden.py > tests/data/secure/golden.txt",
           "# name = hex (decimal for the session-id numbers); one case per block, opened by its name."]

    def emit(name, value):
        out.append(f"{name} = {value.hex() if isinstance(value, (bytes, bytearray)) else value}")

    # The password of a QR pairing: 16 raw code bytes followed by the PIN digits.
    password = bytes.fromhex("00112233445566778899aabbccddeeff") + b"4096"
    x_dev = 0x2A1B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F809
    x_board = 0x51E7C0FFEE0DDBA11CAFEF00D5EEDBEEF0123456789ABCDEF0123456789ABCDE
    w = password_scalar(password)
    share_dev = uncompressed(share_of(x_dev, w, M))
    share_board = uncompressed(share_of(x_board, w, NPT))

    def device_share_case(name, dev_bytes, device_view):
        k_board = shared_point(x_board, w, dev_bytes, M)
        tt = transcript(ID_A, ID_B, dev_bytes, share_board, k_board, w)
        prk, ks, conf_dev, conf_board = schedule(tt)
        out.append("")
        emit("case", name)
        emit("password", password)
        emit("w", w.to_bytes(32, "big"))
        emit("x_device", x_dev.to_bytes(32, "big"))
        emit("x_board", x_board.to_bytes(32, "big"))
        emit("device_share", dev_bytes)
        emit("board_share", share_board)
        emit("k", uncompressed(k_board))
        emit("transcript", tt)
        emit("transcript_sha256", hashlib.sha256(tt).digest())
        emit("prk", prk)
        for label, k in zip(("k1", "k2", "k3", "k4", "k5"), ks):
            emit(label, k)
        emit("device_confirmation", conf_dev)
        emit("board_confirmation", conf_board)
        if device_view:
            k_dev = shared_point(x_dev, w, share_board, NPT)
            assert k_dev == k_board
        return ks

    ks = device_share_case("uncompressed", share_dev, True)
    device_share_case("compressed", compressed(decode(share_dev)), True)
    device_share_case("compact", compact(decode(share_dev)), False)

    out.append("")
    emit("case", "empty-password")
    emit("password", b"")
    emit("w", password_scalar(b"").to_bytes(32, "big"))

    # Two board frames under the board's send key (k4), counters 0 and 1.
    out.append("")
    emit("case", "frames")
    emit("key", ks[3])
    name = "Sınıf 5-B".encode()
    emit("frame0_kind", bytes([152]))
    emit("frame0_payload", name)
    emit("frame0", frame(ks[3], 0, 152, name))
    emit("frame1_kind", bytes([154]))
    emit("frame1_payload", b"")
    emit("frame1", frame(ks[3], 1, 154, b""))

    out.append("")
    emit("case", "session-id")
    k0, k1 = 0x0706050403020100, 0x0F0E0D0C0B0A0908
    ns, pid = 1_767_225_600_123_456_789, 4242
    msg = session_id_message(ns, pid)
    emit("k0", k0)
    emit("k1", k1)
    emit("nanoseconds", ns)
    emit("pid", pid)
    emit("message", msg)
    emit("siphash13", siphash(struct.pack("<QQ", k0, k1), msg, 1, 3))
    emit("message_before_1970", session_id_message(-5, pid))

    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
