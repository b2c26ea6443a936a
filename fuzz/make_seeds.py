#!/usr/bin/env python3
"""Writes the seed inputs of session_fuzz and decoder_fuzz from the self-test clip, and the
scripted seeds of connection_fuzz.

session_fuzz: messages as [kind][u16 length][payload]; decoder_fuzz: chunks as
[u32 length][bytes], the clip's own layout; connection_fuzz scripts: [0xA5][mode][name length]
[name] and messages as for session_fuzz; admission_fuzz: [total][per address] then
(operation, argument) pairs. Run from the repository root.
"""
import pathlib
import struct

root = pathlib.Path(__file__).resolve().parent.parent
clip = (root / "assets" / "selftest_clip.bin").read_bytes()

units = []
pos = 0
while len(clip) - pos >= 4:
    (n,) = struct.unpack_from("<I", clip, pos)
    units.append(clip[pos + 4 : pos + 4 + n])
    pos += 4 + n


def msg(kind, payload=b""):
    return bytes([kind]) + struct.pack("<H", len(payload)) + payload


def video(ts, data):
    return msg(17, b"\x00" + struct.pack("<Q", ts) + data)


session = {
    "ping_bye": msg(3) + msg(2),
    "mirror_clip": msg(50, struct.pack("<H", 100))
    + msg(16, struct.pack("<II", 160, 120) + b"\x01\x01")
    + b"".join(video(1000 * i, u) for i, u in enumerate(units))
    + msg(51, b"\x01" + struct.pack("<Q", 2000))
    + video(9000, units[-1])
    + msg(51, b"\x00" + struct.pack("<Q", 0))
    + msg(19, b"\x02")
    + msg(18),
    "rename": msg(52, "  Fen   Lab 2 ".encode()) + msg(52, b"\xa0\x85") + msg(52),
    "files": msg(64, struct.pack("<IQH", 7, 5, 9) + b"rapor.pdf")
    + msg(65, struct.pack("<I", 7) + b"abcde")
    + msg(66, struct.pack("<I", 7))
    + msg(67, struct.pack("<I", 7))
    + msg(64, struct.pack("<IQH", 8, 262144001, 200) + b"x"),
    "controls": msg(55, b"\x01" + struct.pack("<II", 60000, 30000) + b"\x01")
    + msg(55, b"\x02")
    + msg(49, b"\x01")
    + msg(49)
    + msg(53, b"\x01")
    + msg(53)
    + msg(48, b"\x03")
    + msg(54)
    + msg(32, struct.pack("<IB", 48000, 2) + bytes(64))
    + msg(57, b"\x00")
    + msg(57, b"\x01" + struct.pack("<HHH", 1500, 500, 500))
    + msg(56, b"\x01\x02")
    + msg(5),
}
decoder = {
    "clip": clip,
    "first_unit": struct.pack("<I", len(units[0])) + units[0],
    "damaged": b"".join(
        struct.pack("<I", len(u)) + (u[: len(u) // 2] + bytes(b ^ 0x5A for b in u[len(u) // 2 :]))
        for u in units
    ),
}
name = "Ayşe Öğretmen".encode()
after = msg(3) + msg(52, "Fizik Lab".encode()) + session["files"] + session["controls"] + msg(2)
connection = {
    "script_qr_register": bytes([0xA5, 0, len(name)]) + name + after,
    "script_known_device": bytes([0xA5, 1, len(name)]) + name + after,
    "script_resume": bytes([0xA5, 2, len(name)]) + name + msg(3) + msg(2),
    "script_resume_drop": bytes([0xA5, 2, 0]) + msg(53, b"\x01"),
    "script_wrong_confirmation": bytes([0xA5, 0x81, len(name)]) + name,
}
# admission_fuzz: [total][per address] then (operation, argument) pairs.
admission = {
    "nat_and_flood": bytes([3, 1])
    + bytes([0, 0, 0, 8, 1, 1, 0, 0, 0, 0, 4, 50, 0, 1, 0, 2, 2, 4, 4, 120, 0, 3, 0, 11, 5, 3, 3, 0, 0, 5]),
    "all_places": bytes([7, 3]) + bytes(b for i in range(12) for b in (0, i % 5 | (8 if i % 3 == 0 else 0))),
}
for name, seeds in (
    ("session_fuzz", session),
    ("decoder_fuzz", decoder),
    ("connection_fuzz", connection),
    ("admission_fuzz", admission),
):
    folder = root / "fuzz" / "seeds" / name
    folder.mkdir(parents=True, exist_ok=True)
    for seed, data in seeds.items():
        (folder / seed).write_bytes(data)
