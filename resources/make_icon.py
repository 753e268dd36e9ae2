#!/usr/bin/env python3
"""Renders the program's icon, icons/io.github.quelvarin.quelvarin.svg (a dark
brown capital N on a light tan square), to the PNG sizes the menus and the
window use: icons/<size>.png (the window icon is made of them too).
Needs rsvg-convert (Debian package librsvg2-bin); the PNGs are kept in the
repository, so a build does not."""
import pathlib
import subprocess

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

if __name__ == "__main__":
    here = pathlib.Path(__file__).parent
    svg = here / "icons" / "io.github.quelvarin.quelvarin.svg"
    for size in SIZES:
        subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size),
                        "--output", str(here / "icons" / f"{size}.png"), str(svg)], check=True)
