#!/usr/bin/env python3
"""Renders the program's icon, icons/io.github.quelvarin.quelvarin.svg (a dark
brown capital N on a light tan square), to the PNG sizes the menus and the
window use: icons/<size>.png, and for the window's sizes the same pixels as
icons/<size>.ppm (the window icon is made of those: Qt reads that format
itself, without libpng); makes icons/quelvarin.ico of the 128 x 128 one: the Windows executable's main
icon, one 24-bit image with a clear mask.
Needs rsvg-convert (Debian package librsvg2-bin); the PNGs and the icon are
kept in the repository, so a build does not."""
import pathlib
import struct
import subprocess
import zlib

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
WINDOW_SIZES = SIZES[:-1]  # the 256 x 256 one is for the icon theme alone
ICO_SIZE = 128


def read_rgb_png(path):
    """The rows of an 8-bit RGB, non-interlaced PNG, as bytes R, G, B ..."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            assert (depth, colour, interlace) == (8, 2, 0), f"{path}: not 8-bit RGB"
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - 3] if x >= 3 else 0
            up = previous[x]
            corner = previous[x - 3] if x >= 3 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                pa, pb, pc = abs(guess - left), abs(guess - up), abs(guess - corner)
                near = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + near) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def write_ppm(png, ppm):
    """The PNG's pixels as a binary PPM (P6): a short header, then R, G, B."""
    width, height, rows = read_rgb_png(png)
    ppm.write_bytes(b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows))


def write_ico(png, ico):
    """An icon file of one 24-bit image: a bitmap header, the pixels bottom-up
    as B, G, R, then an AND mask that is clear everywhere (all opaque)."""
    width, height, rows = read_rgb_png(png)
    pixels = b"".join(bytes(row[x + 2 - c] for x in range(0, len(row), 3) for c in range(3))
                      for row in reversed(rows))
    mask = bytes(((width + 31) // 32) * 4 * height)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 24, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", width % 256, height % 256, 0, 0, 1, 24, len(image), 6 + 16)
    ico.write_bytes(directory + image)


if __name__ == "__main__":
    here = pathlib.Path(__file__).parent
    svg = here / "icons" / "io.github.quelvarin.quelvarin.svg"
    for size in SIZES:
        subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size),
                        "--output", str(here / "icons" / f"{size}.png"), str(svg)], check=True)
        if size in WINDOW_SIZES:
            write_ppm(here / "icons" / f"{size}.png", here / "icons" / f"{size}.ppm")
    write_ico(here / "icons" / f"{ICO_SIZE}.png", here / "icons" / "quelvarin.ico")
