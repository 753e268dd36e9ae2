#!/usr/bin/env python3
"""Draws the busy spinner: a 16 x 16 GIF89a of 12 frames, 100 ms each, looping
forever, on an opaque silver ground. Eight short spokes stand in a ring; a
white head with a fading tail travels clockwise once per turn.
Writes spinner.gif next to this script (standard library only)."""
import math
import pathlib
import struct

SIZE = 16
FRAMES = 12
SPOKES = 8
GREYS = 17  # colour 0 is silver (192), colour 16 white (255)


def palette() -> bytes:
    colours = [round(192 + i * 63 / (GREYS - 1)) for i in range(GREYS)]
    table = b"".join(bytes((c, c, c)) for c in colours)
    return table + bytes(3 * (32 - GREYS))  # the rest black, never used


def segment_distance(px, py, ax, ay, bx, by) -> float:
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def frame_pixels(frame: int) -> list:
    head = frame * 360 / FRAMES  # degrees, clockwise from twelve o'clock
    pixels = []
    for y in range(SIZE):
        for x in range(SIZE):
            level = 0.0
            for spoke in range(SPOKES):
                angle = spoke * 360 / SPOKES
                behind = (head - angle) % 360  # how far the head has passed this spoke
                brightness = 0.25 + 0.75 * max(0.0, 1 - behind / 270)
                rad = math.radians(angle)
                sx, sy = math.sin(rad), -math.cos(rad)
                cx = cy = SIZE / 2
                d = segment_distance(x + 0.5, y + 0.5, cx + 3 * sx, cy + 3 * sy, cx + 6.5 * sx, cy + 6.5 * sy)
                cover = max(0.0, min(1.0, 1.5 - d))
                level = max(level, cover * brightness)
            pixels.append(round(level * (GREYS - 1)))
    return pixels


def lzw_uncompressed(pixels: list, min_code_size: int = 5) -> bytes:
    """Valid LZW data that never grows the code table: a clear code every few
    codes keeps every code 6 bits wide. Small images need no real compression."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    width = min_code_size + 1
    codes = []
    for i, p in enumerate(pixels):
        if i % 28 == 0:
            codes.append(clear)
        codes.append(p)
    codes.append(end)
    bits = 0
    count = 0
    out = bytearray()
    for code in codes:
        bits |= code << count
        count += width
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits & 0xFF)
    blocks = b"".join(bytes((len(out[i:i + 255]),)) + out[i:i + 255] for i in range(0, len(out), 255))
    return bytes((min_code_size,)) + blocks + b"\0"


def gif() -> bytes:
    data = b"GIF89a" + struct.pack("<HHBBB", SIZE, SIZE, 0xF4, 0, 0) + palette()
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", 0) + b"\0"
    for frame in range(FRAMES):
        data += b"\x21\xF9\x04\x00" + struct.pack("<H", 10) + b"\0\0"  # 100 ms, disposal 0
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        data += lzw_uncompressed(frame_pixels(frame))
    return data + b"\x3B"


if __name__ == "__main__":
    (pathlib.Path(__file__).parent / "spinner.gif").write_bytes(gif())
