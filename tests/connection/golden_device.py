#!/usr/bin/env python3
"""The device side of one pairing, computed by the independent golden code of the secure channel
(tools/golden/secure_golden.py), so that a test can check the board's wire against it.

    golden_device.py share PASSWORD X                -> the device's share
    golden_device.py keys PASSWORD X BOARD_SHARE     -> device confirmation, board confirmation,
                                                        device send key, board send key
    golden_device.py seal KEY COUNTER KIND PAYLOAD   -> one encrypted frame
    golden_device.py open KEY COUNTER FRAME          -> kind and payload, or "forged"

All values are hexadecimal (COUNTER and KIND decimal); one value per output line.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "golden"))
import secure_golden as g  # noqa: E402


def main():
    op, args = sys.argv[1], sys.argv[2:]
    if op == "share":
        w = g.password_scalar(bytes.fromhex(args[0]))
        print(g.uncompressed(g.share_of(int(args[1], 16), w, g.M)).hex())
    elif op == "keys":
        w = g.password_scalar(bytes.fromhex(args[0]))
        x = int(args[1], 16)
        own = g.uncompressed(g.share_of(x, w, g.M))
        board = bytes.fromhex(args[2])
        k = g.shared_point(x, w, board, g.NPT)
        _, ks, conf_dev, conf_board = g.schedule(g.transcript(g.ID_A, g.ID_B, own, board, k, w))
        for v in (conf_dev, conf_board, ks[2], ks[3]):
            print(v.hex())
    elif op == "seal":
        print(g.frame(bytes.fromhex(args[0]), int(args[1]), int(args[2]), bytes.fromhex(args[3])).hex())
    elif op == "open":
        key, counter, frame = bytes.fromhex(args[0]), int(args[1]), bytes.fromhex(args[2])
        (n,) = struct.unpack("<I", frame[:4])
        body, tag = frame[4:4 + n - 16], frame[4 + n - 16:4 + n]
        nonce = bytes(4) + struct.pack("<Q", counter)
        plain, _ = g.aes256_gcm_encrypt(key, nonce, body)  # the counter mode is its own inverse
        _, expected = g.aes256_gcm_encrypt(key, nonce, plain)
        if expected != tag:
            print("forged")
            return
        print(plain[0])
        print(plain[1:].hex())
    else:
        sys.exit("unknown operation " + op)


if __name__ == "__main__":
    main()
