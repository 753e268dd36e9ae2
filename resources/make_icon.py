#!/usr/bin/env python3
"""Draws the program's icon: a dark brown capital N on a light tan square,
128 x 128, opaque. Writes icon.png next to this script (standard library only)."""
import pathlib
import struct
import zlib

SIZE = 128
TAN = (222, 196, 150)
BROWN = (82, 46, 20)
# The letter: two stems and the diagonal joining the top of the left stem to
# the bottom of the right one.
LEFT, RIGHT, TOP, BOTTOM, STEM = 30, 98, 22, 106, 18


def inside_letter(x: float, y: float) -> bool:
    if not TOP <= y <= BOTTOM:
        return False
    if LEFT <= x <= LEFT + STEM or RIGHT - STEM <= x <= RIGHT:
        return True
    # Diagonal band from (LEFT, TOP) to (RIGHT, BOTTOM), as wide as a stem.
    t = (y - TOP) / (BOTTOM - TOP)
    centre = LEFT + STEM / 2 + t * (RIGHT - LEFT - STEM)
    return abs(x - centre) <= STEM / 2 + 2


def pixel(x: int, y: int) -> tuple:
    # 4 x 4 supersampling keeps the diagonal's edges smooth.
    hits = sum(inside_letter(x + (i + 0.5) / 4, y + (j + 0.5) / 4)
               for i in range(4) for j in range(4)) / 16
    return tuple(round(b * hits + t * (1 - hits)) for b, t in zip(BROWN, TAN))


def png(rows: list) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    (pathlib.Path(__file__).parent / "icon.png").write_bytes(png(rows))
